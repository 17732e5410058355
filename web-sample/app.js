// Shows what the desktop host reports about itself. The host installs window.__PELSOR_IPC__ in
// every page it serves; in a plain browser it is missing and the page says so.
"use strict";

const commands = [
  ["Name", "plugin:app|name"],
  ["Version", "plugin:app|version"],
  ["Platform", "plugin:os|platform"],
  ["Architecture", "plugin:os|arch"],
];

async function ask(bridge, command) {
  try {
    return { ok: true, value: String(await bridge.invoke(command, {})) };
  } catch (error) {
    return { ok: false, value: String(error) };
  }
}

async function show() {
  const status = document.getElementById("bridge-status");
  const bridge = window.__PELSOR_IPC__;
  if (!bridge || typeof bridge.invoke !== "function") {
    status.textContent = "The desktop host's command bridge is not available here.";
    return;
  }

  const answers = await Promise.all(commands.map(([, command]) => ask(bridge, command)));
  const facts = document.getElementById("facts");
  commands.forEach(([label, command], i) => {
    const term = document.createElement("dt");
    term.textContent = label;
    const detail = document.createElement("dd");
    detail.textContent = answers[i].ok ? answers[i].value : `${command}: ${answers[i].value}`;
    facts.append(term, detail);
  });
  facts.hidden = false;

  const [name, version] = answers;
  if (name.ok) document.getElementById("app-name").textContent = name.value;
  if (version.ok) document.getElementById("app-version").textContent = `Version ${version.value}`;
  const failed = answers.filter((a) => !a.ok).length;
  status.textContent = failed === 0 ? "Connected to the desktop host." : `${failed} of ${answers.length} questions were refused.`;
}

show();
