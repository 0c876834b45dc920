// Stand-in page until the web interface is built: shows that the interface server answers and that
// this window's bridge socket is connected.
const root = document.getElementById("root");
const label = (location.hash.replace(/^#\/?/, "").split("/")[0] || "main");
const heading = document.createElement("h1");
heading.textContent = "Kestrow";
const status = document.createElement("p");
status.id = "bridge-status";
status.textContent = "Connecting to Kestrow…";
root.append(heading, status);

const socket = new WebSocket(`ws://${location.host}/bridge?label=${encodeURIComponent(label)}`);
socket.addEventListener("open", () => {
  status.textContent = `Connected as window "${label}". The full interface is not built into this program.`;
  status.dataset.state = "connected";
});
socket.addEventListener("close", () => {
  status.textContent = "Disconnected from Kestrow.";
  status.dataset.state = "closed";
});
