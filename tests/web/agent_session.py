"""The test's side of browser_agent.py: a session of engines.py's kind
(open, call, press, click, screenshot, ...) for a browser that runs in a
network namespace, each command a line to the agent and its answer a line
back. Every wait is bounded: an agent that does not answer fails the test."""

import base64
import contextlib
import json
import os
import selectors
import subprocess
import sys
import time

import engines

HERE = os.path.dirname(os.path.abspath(__file__))
# Debian's own interpreter, which has selenium, runs the agent too.
AGENT_PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable


class AgentSession:
    """An agent in a host; `launch` starts its browser."""

    def __init__(self, network, host):
        self.engine = "agent in " + host
        self.preloads = True
        command = network.run_in(host, [AGENT_PYTHON, os.path.join(HERE, "browser_agent.py")])
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                        start_new_session=True, env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))
        engines.started(self.process)  # ended with the suite, whatever happens
        self.lines = selectors.DefaultSelector()
        self.lines.register(self.process.stdout, selectors.EVENT_READ)

    def launch(self, engine, before_page=(), arguments=(), preferences=None):
        self.engine = engine
        self.send({"do": "launch", "engine": engine, "before_page": list(before_page), "arguments": list(arguments),
                   "preferences": preferences}, engines.START_LIMIT_S)

    def send(self, command, limit_s=engines.COMMAND_LIMIT_S):
        self.process.stdin.write(json.dumps(command) + "\n")
        self.process.stdin.flush()
        deadline = time.monotonic() + limit_s
        while not self.lines.select(max(0.0, deadline - time.monotonic())):
            if time.monotonic() >= deadline:
                raise AssertionError(f"the {self.engine} agent did not answer {command.get('do')} "
                                     f"{command.get('method', '')} within {limit_s} s")
        line = self.process.stdout.readline()
        if not line:
            raise AssertionError(f"the {self.engine} agent ended ({self.process.poll()})")
        answer = json.loads(line)
        if "error" in answer:
            raise AssertionError(f"{self.engine}: {answer['error']}")
        value = answer["value"]
        return base64.b64decode(value["base64"]) if isinstance(value, dict) and "base64" in value else value

    def method(self, name, *args, limit_s=engines.COMMAND_LIMIT_S):
        return self.send({"do": "session", "method": name, "args": list(args)}, limit_s)

    def serve(self, folder, host, port=0):
        """Serves the folder from the agent's host on one of its addresses:
        the URL of its index.html."""
        return self.send({"do": "serve", "folder": folder, "host": host, "port": port})

    # engines.py's session, as the suites use it
    def open(self, url):
        self.method("open", url)

    def url(self):
        return self.method("url")

    def call(self, body, arguments=(), wait=False):
        return self.method("call", body, list(arguments), wait)

    def press(self, key, code, vk, text, modifiers):
        self.method("press", key, code, vk, text, modifiers)

    def click(self, x, y, pointer="mouse", hold_ms=0):
        self.method("click", x, y, pointer, hold_ms)

    def refresh(self):
        self.method("refresh")

    def windows(self):
        return self.method("windows")

    def window(self):
        return self.method("window")

    def switch(self, handle):
        self.method("switch", handle)

    def new_window(self, url, kind="window"):
        """A new window, or with `kind` "tab" a tab, which hides the one
        before it."""
        return self.method("new_window", url, kind)

    def close_window(self):
        self.method("close_window")

    def screenshot(self, box):
        return self.method("screenshot", box)

    def cdp(self, command, **parameters):
        return self.method("cdp", command, parameters)

    def close(self):
        """Closes the browser through the agent, then ends the agent and
        whatever is left of what it started."""
        try:
            if self.process.poll() is None:
                try:
                    self.send({"do": "close"}, limit_s=30)
                except Exception:  # an agent gone or stuck is ended below
                    pass
                self.process.stdin.close()
                try:
                    self.process.wait(20)  # its own exit ends its browser's processes
                except subprocess.TimeoutExpired:
                    pass
        finally:
            self.lines.close()
            engines.end_session(self.process)
            for pipe in (self.process.stdin, self.process.stdout):
                with contextlib.suppress(OSError):
                    pipe.close()
