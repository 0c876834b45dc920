// Component tests wait for what the page shows with findBy/waitFor. Their one-second default is a
// time, not a state: on a machine busy with builds and other suites a lazily loaded module (the cURL
// parser's grammar, a body viewer) can take longer to arrive. The limit only bounds a failure.
import { configure } from "@testing-library/dom";

configure({ asyncUtilTimeout: 15000 });
