#!/usr/bin/env python3
"""scripts/as-user: the program runs as an ordinary account without capabilities, from a
checkout that account cannot enter, with a temporary folder it may write into, and says so; where
it cannot, nothing runs and the reason is given. Needs root (exit 77 otherwise): it starts as
the machine's root and as other accounts.

Usage: test_as_user.py REPOSITORY_ROOT
"""

import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import unittest

SKIP = 77
AS_USER = None
NOBODY = "nobody"

# Prints what it runs as and from where, writes a temporary file, and ends with a code of its own
# that as-user must hand on.
PROBE = """#!/bin/sh
echo "uid $(id -u)"
awk '/^Cap(Prm|Eff|Amb):/ { print $1, $2 }' /proc/self/status
echo "home $HOME"
echo "self $0"
mktemp >/dev/null && echo "a temporary file"
exit 7
"""
NO_CAPS = ["CapPrm: 0000000000000000", "CapEff: 0000000000000000", "CapAmb: 0000000000000000"]
AS_NOBODY = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"]


class AsUser(unittest.TestCase):
    def setUp(self):
        self.nobody = pwd.getpwnam(NOBODY).pw_uid
        # The checkout's stand-in: a folder only root may enter, as mktemp -d makes it.
        self.private = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.private)
        # What nobody may run from: open to all, in /tmp since TMPDIR may be closed to others.
        self.tmp = tempfile.mkdtemp(dir="/tmp")
        self.addCleanup(shutil.rmtree, self.tmp)
        os.chmod(self.tmp, 0o755)

    def probe(self, folder):
        path = os.path.join(folder, "probe")
        with open(path, "w", encoding="ascii") as f:
            f.write(PROBE)
        os.chmod(path, 0o755)
        return path

    @staticmethod
    def run_as_user(argv, env=None):
        done = subprocess.run(argv, capture_output=True, text=True, timeout=30, env=env)
        return done.returncode, done.stdout.splitlines(), done.stderr

    def test_runs_as_nobody_from_a_private_checkout(self):
        # TMPDIR in a folder closed to others too, as a per-user temporary folder is.
        code, out, err = self.run_as_user([AS_USER, self.probe(self.private)],
                                          env=dict(os.environ, TMPDIR=self.private))
        self.assertEqual(code, 7, err)
        self.assertEqual(out[0], f"uid {self.nobody}")
        self.assertEqual(out[1:4], NO_CAPS)
        # as-user's folder holds the home and the copy of the probe.
        folder = os.path.dirname(out[4].removeprefix("home "))
        self.assertTrue(out[5].removeprefix("self ").startswith(folder + "/"), out)
        self.assertEqual(out[6:], ["a temporary file"])
        self.assertIn(f"as-user: running probe as {NOBODY} (uid {self.nobody}) without "
                      "capabilities", err)
        self.assertFalse(os.path.exists(folder), "as-user left its folder behind")
        self.assertEqual(os.listdir(self.private), ["probe"])

    def test_an_ordinary_account_in_a_user_namespace_keeps_no_capability(self):
        # As scripts/in-netns runs it for an ordinary account: root of a namespace of its own.
        as_user = shutil.copy(AS_USER, self.tmp)
        code, out, err = self.run_as_user(
            [*AS_NOBODY, "unshare", "--map-root-user", "--", as_user, self.probe(self.tmp)])
        self.assertEqual(code, 7, err)
        self.assertEqual(out[0], "uid 0")
        self.assertEqual(out[1:4], NO_CAPS)
        self.assertIn("as-user: running probe as root of a user namespace, which is uid "
                      f"{self.nobody} outside, without capabilities", err)

    def test_refuses_where_it_cannot_run_the_program_as_an_ordinary_account(self):
        with_caps = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                     "--inh-caps=+net_raw", "--ambient-caps=+net_raw", "--"]
        as_user = shutil.copy(AS_USER, self.tmp)
        cases = [
            ("the machine's root", [AS_USER, "--checked", self.probe(self.tmp)],
             "still runs as the machine's root"),
            ("capabilities kept", [*with_caps, as_user, self.probe(self.tmp)],
             "holds capabilities (CapPrm: 0000000000002000"),
        ]
        for label, argv, reason in cases:
            with self.subTest(label):
                code, out, err = self.run_as_user(argv)
                self.assertEqual(code, 1, err)
                self.assertEqual(out, [], "the program ran")
                self.assertIn(reason, err)


if __name__ == "__main__":
    if os.geteuid() != 0:
        print("skipped: as-user is tested from root, which it starts other accounts from")
        sys.exit(SKIP)
    AS_USER = os.path.join(sys.argv.pop(1), "scripts", "as-user")
    unittest.main()
