// Bodies as text and the raw text of a request or response live with the body viewers.
export { bodyDataToText } from "../bodyViewers/bodyData";
export { buildRawRequest, buildRawResponse } from "../bodyViewers/rawHttp";
