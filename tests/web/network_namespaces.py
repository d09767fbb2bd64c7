"""Hosts of the test's own: network namespaces joined only by veth pairs
that the test makes, never by the machine's network.

    with Network() as network:
        chair = network.host("chair")
        phone = network.host("phone")
        network.link(chair, "10.241.0.1", phone, "10.241.0.2")

Each host has its loopback up and nothing else but the links given it.
The namespaces' names carry this process's id, so that runs side by side
do not meet; a run's namespaces are deleted when it ends, and those of a
run that was killed before it could are deleted by the next run.
"""

import atexit
import contextlib
import os
import secrets
import shutil
import subprocess

PREFIX = "talkbell-e2e-"
# `ip netns exec` puts the files of this folder's subfolder of a
# namespace's name over those of /etc for the command it runs: a host's
# own resolver, on its loopback, where nothing answers, so that a name
# looked up fails at once. (The machine's resolver is at an address that
# a host's default route sends to another of the test's hosts, which
# drops it: each look-up would wait out its time, 38 s for a browser's
# start.)
NAMESPACE_FILES = "/etc/netns"
RESOLVER = "nameserver 127.0.0.1\n"
# Each link is a /30: its two ends' addresses and nothing else.
PREFIX_LENGTH = 30


def missing():
    """Why namespaces cannot be made here, or None."""
    if not hasattr(os, "geteuid") or os.geteuid() != 0:
        return "network namespaces need root"
    if not shutil.which("ip"):
        return "network namespaces need ip (iproute2)"
    probe = PREFIX + "probe-%d" % os.getpid()
    made = subprocess.run(["ip", "netns", "add", probe], capture_output=True, text=True)
    if made.returncode != 0:
        return "ip netns is unavailable here: " + made.stderr.strip()
    subprocess.run(["ip", "netns", "delete", probe], capture_output=True)
    return None


def ip(*arguments):
    done = subprocess.run(["ip", *arguments], capture_output=True, text=True)
    if done.returncode != 0:
        raise AssertionError(f"ip {' '.join(arguments)}: {done.stderr.strip()}")
    return done.stdout


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        pass
    return True


def delete_orphans():
    """Deletes the namespaces of runs whose process has ended."""
    for line in ip("netns", "list").splitlines():
        name = line.split()[0] if line.split() else ""
        owner = name[len(PREFIX):].split("-")[0]
        if name.startswith(PREFIX) and owner.isdigit() and not alive(int(owner)):
            delete(name)


def delete(name):
    subprocess.run(["ip", "netns", "delete", name], capture_output=True)
    shutil.rmtree(os.path.join(NAMESPACE_FILES, name), ignore_errors=True)


class Network:
    def __init__(self):
        self.tag = "%d-%s" % (os.getpid(), secrets.token_hex(3))
        self.namespaces = []
        self.links = 0

    def __enter__(self):
        delete_orphans()
        atexit.register(self.close)
        return self

    def __exit__(self, *exception):
        self.close()

    def host(self, role):
        """A new namespace with only its loopback, up. Its name."""
        name = f"{PREFIX}{self.tag}-{role}"
        ip("netns", "add", name)
        self.namespaces.append(name)
        ip("-n", name, "link", "set", "lo", "up")
        os.makedirs(os.path.join(NAMESPACE_FILES, name), exist_ok=True)
        with open(os.path.join(NAMESPACE_FILES, name, "resolv.conf"), "w") as f:
            f.write(RESOLVER)
        return name

    def link(self, one, one_address, other, other_address):
        """A veth pair between two hosts, an address on each end."""
        self.links += 1
        # Interface names have at most 15 characters; each lives in its own
        # namespace, so the run's tag need not be in them.
        ends = (f"tb{self.links}a", f"tb{self.links}b")
        ip("link", "add", ends[0], "netns", one, "type", "veth", "peer", "name", ends[1], "netns", other)
        for host, end, address in ((one, ends[0], one_address), (other, ends[1], other_address)):
            ip("-n", host, "addr", "add", f"{address}/{PREFIX_LENGTH}", "dev", end)
            ip("-n", host, "link", "set", end, "up")

    def route_by_default(self, host, gateway):
        """Sends what is for no address of the host's links to `gateway`,
        an address of another of the test's hosts, which forwards nothing:
        a device on a network with a router, as browsers expect (Chromium
        without one gathers no candidate for a peer connection), and still
        nothing beyond the test's hosts."""
        ip("-n", host, "route", "add", "default", "via", gateway)

    def add_address(self, host, address):
        """An address of the host's own on its loopback: a server of the
        test's can listen there, and no link leads to it."""
        ip("-n", host, "addr", "add", f"{address}/32", "dev", "lo")

    def run_in(self, host, command):
        """The command as it runs inside the host."""
        return ["ip", "netns", "exec", host, *command]

    def close(self):
        # Deleting a namespace removes its veth ends, and with one end the
        # other; processes still in it keep it alive, nameless, until they end.
        for name in reversed(self.namespaces):
            with contextlib.suppress(Exception):
                delete(name)
        self.namespaces = []
        with contextlib.suppress(Exception):
            atexit.unregister(self.close)
