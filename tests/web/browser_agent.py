"""A browser driven from another network namespace.

A browser's driver listens on the loopback of the namespace the browser
runs in, which a test in another namespace cannot reach. So the test runs
this agent there (`ip netns exec NAME python3 browser_agent.py`), and the
agent drives the browser with engines.py, taking one JSON command a line
on its standard input and answering each with one JSON line on its
standard output:

    {"do": "launch", "engine": ..., "before_page": [...], "arguments": [...], "preferences": {...}}
    {"do": "serve", "folder": ..., "host": ..., "port": ...}  -> the URL of its index.html
    {"do": "session", "method": ..., "args": [...]}      -> what the session's method returns
    {"do": "close"}

An answer is {"value": ...} or {"error": "..."}; bytes (a screenshot) come
as {"base64": ...}. The agent ends what it started when its input ends,
however the test ended.
"""

import base64
import contextlib
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import engines  # noqa: E402

# The methods of a session that the test may call: those of engines.py's
# sessions that take and give JSON values.
SESSION_METHODS = {"open", "url", "call", "press", "click", "paste", "windows", "window", "switch", "new_window",
                   "close_window", "refresh", "screenshot", "cdp"}


class Agent:
    def __init__(self):
        self.session = None
        self.servers = []

    def launch(self, engine, before_page=(), arguments=(), preferences=None):
        self.session = engines.launch(engine, before_page, arguments, preferences)

    def serve(self, folder, host, port=0):
        server, url = engines.serve(folder, host=host, port=port)
        self.servers.append(server)
        return url

    def session_call(self, method, args=()):
        if method not in SESSION_METHODS:
            raise ValueError(f"no such method: {method}")
        if method == "cdp":  # its parameters are keywords
            command, parameters = args
            value = self.session.cdp(command, **parameters)
        else:
            value = getattr(self.session, method)(*args)
        return {"base64": base64.b64encode(value).decode()} if isinstance(value, bytes) else value

    def close(self):
        if self.session:
            session, self.session = self.session, None
            session.close()
        for server in self.servers:
            server.shutdown()
            server.server_close()
        self.servers = []

    def run(self, command):
        kind = command.pop("do")
        if kind == "launch":
            return self.launch(**command)
        if kind == "serve":
            return self.serve(**command)
        if kind == "session":
            return self.session_call(**command)
        if kind == "close":
            return self.close()
        raise ValueError(f"no such command: {kind}")


def main():
    # The answers go on a descriptor of their own: whatever a library
    # prints goes to standard error and cannot break a line of them.
    answers = os.fdopen(os.dup(1), "w")
    os.dup2(2, 1)
    agent = Agent()
    try:
        for line in sys.stdin:
            try:
                answer = {"value": agent.run(json.loads(line))}
            except Exception as e:  # the test is told, and decides
                answer = {"error": f"{type(e).__name__}: {e}"}
            answers.write(json.dumps(answer) + "\n")
            answers.flush()
    finally:
        with contextlib.suppress(Exception):
            agent.close()


if __name__ == "__main__":
    main()
