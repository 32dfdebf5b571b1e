"""Ctrl-C at a run in another process, for the tests that it stops at once."""
import os
import signal
import subprocess
import sys
import time


def interrupt_child(tmp_path, script, args):
    """Runs `script` (its text) with `args` in a child that prints "ready"
    when its run has started, sends it SIGINT half a second later and waits
    for it (60 s at most, then kills it): (its output's lines, its output,
    its errors, the time.monotonic() of the signal)."""
    path = tmp_path / "ctrl_c.py"
    path.write_text(script)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    child = subprocess.Popen([sys.executable, str(path), *args], env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline().strip() == "ready", child.stderr.read()
        time.sleep(0.5)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=60)
    finally:
        child.kill()
    return out.split("\n"), out, err, sent
