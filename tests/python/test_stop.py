# SPDX-License-Identifier: BSD-2-Clause
"""A count stopped from Python: by its progress callable, by Ctrl-C, and
other Python threads running while it counts."""
import os
import signal
import subprocess
import sys
import textwrap
import threading

import pytest

import prefix4free

# Far more work than any test waits for: a count this deep ends only when
# it is stopped (minutes with two threads).
DEEP = 48
# Beyond the limit below even with every thread of a large machine, so
# that a Ctrl-C the count misses fails the test rather than going
# unnoticed after the count ends.
DEEPER = 54
COUNT_20 = 249518

# Generous bounds on a stopped count's end: they catch a count that does not
# stop, never a slow machine.
STOP_LIMIT_SECONDS = 120


class Calls:
    """A progress callable that records its calls and answers from a script."""

    def __init__(self, answer):
        self.answer = answer
        self.calls = []
        self.threads = set()

    def __call__(self, done, subtrees, share):
        self.calls.append((done, subtrees, share))
        self.threads.add(threading.get_ident())
        return self.answer(len(self.calls))


def raise_lookup_error(_):
    raise LookupError("from the callable")


def interrupt_at_the_second_call(n):
    if n == 2:
        raise KeyboardInterrupt


STOPPING_ANSWERS = [
    pytest.param(lambda n: True, prefix4free.Stopped, id="true-at-once"),
    pytest.param(lambda n: n >= 3, prefix4free.Stopped, id="true-at-the-third-call"),
    pytest.param(lambda n: [n], prefix4free.Stopped, id="a-true-list-at-once"),
    pytest.param(raise_lookup_error, LookupError, id="raising"),
    pytest.param(interrupt_at_the_second_call, KeyboardInterrupt, id="raising-keyboard-interrupt"),
]


@pytest.mark.parametrize("answer, error", STOPPING_ANSWERS)
def test_the_progress_callable_stops_a_count(answer, error):
    calls = Calls(answer)
    with pytest.raises(error):
        prefix4free.count(DEEP, threads=2, progress=calls)
    # Called on the thread that counts, and not once after its stop.
    assert calls.threads == {threading.get_ident()}
    assert 1 <= len(calls.calls) <= 3
    # Nothing of the stopped count stays behind.
    assert prefix4free.count(20, threads=2)[20] == COUNT_20


# Answers that go on counting: a false one, as in C (0) and C++ (false);
# None, so that a callable that only prints needs no return.
GOING_ON_ANSWERS = [
    pytest.param(None, id="none"),
    pytest.param(False, id="false"),
    pytest.param(0, id="zero"),
    pytest.param("", id="empty-string"),
]


@pytest.mark.parametrize("answer", GOING_ON_ANSWERS)
def test_only_a_true_answer_stops_a_count(answer):
    calls = Calls(lambda n: answer if n < 4 else True)
    with pytest.raises(prefix4free.Stopped):
        prefix4free.count(DEEP, threads=2, progress=calls)
    assert len(calls.calls) == 4


def test_progress_counts_the_subtrees_done():
    calls = Calls(lambda n: n >= 6)
    with pytest.raises(prefix4free.Stopped):
        prefix4free.count(DEEP, threads=2, progress=calls)
    subtrees = {s for _, s, _ in calls.calls}
    assert len(subtrees) == 1 and subtrees.pop() > 0
    done = [d for d, _, _ in calls.calls]
    shares = [f for _, _, f in calls.calls]
    assert done == sorted(done) and shares == sorted(shares)
    assert all(0 <= d <= s for d, s, _ in calls.calls)
    assert all(0.0 <= f <= 1.0 for f in shares)


class Unanswerable:
    """An answer whose truth cannot be told."""

    def __bool__(self):
        raise ArithmeticError("no truth")


def test_an_answer_without_a_truth_value_stops_the_count_with_its_error():
    with pytest.raises(ArithmeticError, match="no truth"):
        prefix4free.count(DEEP, threads=1, progress=lambda *_: Unanswerable())


def test_a_count_that_finishes_comes_back_whole_with_a_progress_callable():
    calls = Calls(lambda n: None)
    assert prefix4free.count(34, threads=1, progress=calls)[34] == 2166149038


def wait_for_workers(pid, child):
    """Until the child's count has started its worker threads."""
    while len(os.listdir(f"/proc/{pid}/task")) < 2:
        if child.poll() is not None:
            pytest.fail(f"the child ended first: {child.communicate()}")
        threading.Event().wait(0.01)


# A count interrupted, then one more that must still work, then the
# interrupt on to the interpreter.
INTERRUPTED = textwrap.dedent(f"""
    import prefix4free
    try:
        prefix4free.count({DEEPER}, progress=PROGRESS)
    except KeyboardInterrupt:
        print("interrupted", flush=True)
        print(prefix4free.count(20)[20], flush=True)
        raise
    print("not interrupted")
""")

CTRL_C_CASES = [
    pytest.param("None", id="without-a-progress-callable"),
    pytest.param("lambda done, subtrees, share: None", id="with-a-progress-callable"),
]


@pytest.mark.parametrize("progress", CTRL_C_CASES)
def test_ctrl_c_stops_a_count_with_keyboard_interrupt(progress):
    script = INTERRUPTED.replace("PROGRESS", progress)
    child = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True)
    try:
        wait_for_workers(child.pid, child)
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=STOP_LIMIT_SECONDS)
    finally:
        child.kill()
        child.wait()
    assert out == f"interrupted\n{COUNT_20}\n", err
    assert "KeyboardInterrupt" in err
    # The interpreter ends itself by SIGINT on an uncaught KeyboardInterrupt.
    assert child.returncode == -signal.SIGINT


# Another thread's Python while a count runs on one thread: the GIL is not
# handed over by time here (a switch interval of 1000 s), so this thread
# runs only if the count lets the GIL go.
GIL_RELEASED = textwrap.dedent(f"""
    import sys, threading, prefix4free
    sys.setswitchinterval(1000)
    counting = threading.Event()
    finished = False
    ends = []
    def progress(done, subtrees, share):
        counting.set()
        return finished
    def count():
        try:
            prefix4free.count({DEEP}, threads=1, progress=progress)
            ends.append("finished")
        except prefix4free.Stopped:
            ends.append("stopped")
    counter = threading.Thread(target=count)
    counter.start()
    counting.wait()
    work = sum(i * i for i in range(200000))
    finished = True
    counter.join()
    print(ends, work)
""")


def test_other_threads_run_python_while_a_count_runs():
    out = subprocess.run([sys.executable, "-c", GIL_RELEASED], capture_output=True, text=True,
                         timeout=STOP_LIMIT_SECONDS)
    expected_work = sum(i * i for i in range(200000))
    assert out.stdout == f"['stopped'] {expected_work}\n", out
