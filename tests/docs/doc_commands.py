# SPDX-License-Identifier: BSD-2-Clause
"""Runs the command blocks of the given Markdown files as a reader would, in
a fresh directory laid out like the checkout (build/ the build folder,
examples/ a copy of the sources' examples, HOME a scratch folder), and
compares what they print with the output blocks that follow them.

Every ```sh block runs, in order, in one shell state per file (its working
directory and exported variables carry on to the next block). HTML comments
just before a block steer it:
  <!-- doc-test: skip REASON -->   the next sh block is not run (too long,
                                   builds the tree, needs root)
  <!-- doc-test: needs python -->  run only when the Python module was built
  <!-- doc-test: output -->        the next block is what the sh block before
                                   printed on standard output, exactly
  <!-- doc-test: output of CMD --> the next block is what CMD prints, run after
                                   the sh block before
A block fails when it exits with a status other than 0 or prints other
than it shows.

  doc_commands.py SOURCE BUILD [PYTHON] -- FILE.md...
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

MARK = re.compile(r"<!--\s*doc-test:\s*(skip|needs python|output of|output)\b\s*(.*?)\s*-->")
FENCE = re.compile(r"^```(\S*)\s*$")
BLOCK_SECONDS = 300


def blocks(path):
    """(line, language, text, marks) for every fenced block of path; marks
    are the doc-test comments since the block before."""
    out, marks, lines = [], [], open(path, encoding="utf-8").read().split("\n")
    i = 0
    while i < len(lines):
        for kind, rest in MARK.findall(lines[i]):
            marks.append((kind, rest))
        fence = FENCE.match(lines[i])
        if fence:
            start, body = i + 1, []
            i += 1
            while i < len(lines) and not lines[i].startswith("```"):
                body.append(lines[i])
                i += 1
            out.append((start, fence.group(1), "\n".join(body) + "\n", marks))
            marks = []
        i += 1
    return out


def run_shell(script, state, env, where):
    """Runs script in bash from the state's directory and exports, keeping
    both for the next block; its standard output, or None on failure."""
    wrapped = (f"set -e\nsource {state}/env\ncd \"$(cat {state}/cwd)\"\n{script}\n"
               f"declare -px > {state}/env.new; pwd > {state}/cwd; mv {state}/env.new {state}/env\n")
    try:
        done = subprocess.run(["bash", "-c", wrapped], capture_output=True, text=True, env=env,
                              timeout=BLOCK_SECONDS)
    except subprocess.TimeoutExpired:
        print(f"FAILED {where}: still running after {BLOCK_SECONDS} s: mark it skip")
        return None
    if done.returncode != 0:
        print(f"FAILED {where}: status {done.returncode}\n{done.stderr[-2000:]}")
        return None
    return done.stdout


def main():
    split = sys.argv.index("--")
    source, build = (os.path.abspath(a) for a in sys.argv[1:3])
    python = sys.argv[3] if split > 3 else ""
    files = sys.argv[split + 1:]
    failures = ran = skipped = 0
    with tempfile.TemporaryDirectory() as scratch:
        env = dict(os.environ, HOME=os.path.join(scratch, "home"), LC_ALL="C")
        env.pop("PYTHONPATH", None)
        if python:
            # "python3" in the docs is the interpreter the module was built for.
            bin_dir = os.path.join(scratch, "bin")
            os.makedirs(bin_dir)
            os.symlink(python, os.path.join(bin_dir, "python3"))
            env["PATH"] = bin_dir + os.pathsep + env["PATH"]
        os.makedirs(env["HOME"])
        for name in files:
            work = os.path.join(scratch, os.path.basename(name) + ".dir")
            state = os.path.join(scratch, os.path.basename(name) + ".state")
            os.makedirs(state)
            os.makedirs(work)
            os.symlink(build, os.path.join(work, "build"))
            shutil.copytree(os.path.join(source, "examples"), os.path.join(work, "examples"))
            open(os.path.join(state, "env"), "w").close()
            with open(os.path.join(state, "cwd"), "w") as f:
                f.write(work)
            last_output = None
            for line, language, text, marks in blocks(os.path.join(source, name)):
                where = f"{name}:{line}"
                kinds = dict(marks)
                if language == "sh":
                    last_output = None
                    if "skip" in kinds:
                        skipped += 1
                        print(f"skipped {where}: {kinds['skip']}")
                        continue
                    if "needs python" in kinds and not python:
                        skipped += 1
                        print(f"skipped {where}: the Python module is not built")
                        continue
                    ran += 1
                    last_output = run_shell(text, state, env, where)
                    if last_output is None:
                        failures += 1
                    continue
                shown = kinds.get("output of"), "output" in kinds
                if not (shown[0] or shown[1]):
                    continue
                if last_output is None:
                    continue  # its command failed or was skipped: said above
                printed = run_shell(shown[0], state, env, where) if shown[0] else last_output
                if printed is None:
                    failures += 1
                elif printed != text:
                    failures += 1
                    print(f"FAILED {where}: printed\n{printed!r}\nwhere the doc shows\n{text!r}")
    print(f"doc_commands: {ran} blocks run, {skipped} skipped, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
