import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile

import pytest

import sealbox

ALL = ["SpecialTreatment", "Compressors", "Encoders", "EncryptParams", "encrypt", "DecryptParams", "decrypt"]


def test_names_and_all():
    assert sealbox.__all__ == ALL and type(sealbox.__all__) is list
    for name in ALL:
        assert hasattr(sealbox, name)
    assert sealbox.__doc__ == ""
    public = {n for n in vars(sealbox) if not n.startswith("__")}
    assert public == set(ALL)


def test_star_import_binds_exactly_all():
    ns = {}
    exec("from sealbox import *", ns)
    ns.pop("__builtins__")
    assert sorted(ns) == sorted(ALL)
    assert all(ns[n] is getattr(sealbox, n) for n in ALL)


def test_second_initialisation_returns_the_same_module():
    spec = importlib.util.find_spec("sealbox")
    again = importlib.util.module_from_spec(spec)
    assert again is sealbox
    assert sealbox.__all__ == ALL


def test_only_the_init_function_is_exported():
    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("nm not available")
    out = subprocess.run([nm, "-D", "--defined-only", sealbox.__file__], capture_output=True, text=True, check=True)
    symbols = [line.split()[-1] for line in out.stdout.splitlines() if line.strip()]
    assert symbols == ["PyInit_sealbox"]


def subinterpreters():
    for name in ("_interpreters", "_xxsubinterpreters"):
        try:
            return importlib.import_module(name)
        except ImportError:
            pass
    pytest.skip("no sub-interpreter module in this Python")


def create_shared_gil_interpreter(mod):
    # A legacy configuration, so that the interpreter's own check of
    # single-phase modules does not answer first.
    if mod.__name__ == "_interpreters":
        return mod.create("legacy")
    return mod.create(isolated=False)


def test_import_from_a_sub_interpreter_is_refused():
    mod = subinterpreters()
    interp = create_shared_gil_interpreter(mod)
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "result")
        code = f"""
import sys
sys.path[:0] = {[os.path.dirname(sealbox.__file__)]!r}
try:
    import sealbox
    result = "imported"
except ImportError as e:
    result = "ImportError: " + str(e)
except BaseException as e:
    result = "other: " + repr(e)
with open({out!r}, "w") as f:
    f.write(result)
"""
        try:
            mod.run_string(interp, code)
        finally:
            mod.destroy(interp)
        with open(out) as f:
            result = f.read()
    assert result.startswith("ImportError: ")
    assert result.startswith("ImportError: sealbox does not support sub-interpreters")


def test_import_in_a_fresh_process_from_many_threads():
    code = """
import threading, importlib
results = []
barrier = threading.Barrier(8)
def go():
    barrier.wait()
    results.append(importlib.import_module("sealbox"))
ts = [threading.Thread(target=go) for _ in range(8)]
[t.start() for t in ts]; [t.join() for t in ts]
import sealbox
assert len(results) == 8 and all(m is sealbox for m in results), results
assert sealbox.__all__ == %r
print("ok")
""" % (ALL,)
    env = dict(os.environ, PYTHONPATH=os.path.dirname(sealbox.__file__))
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=60)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "ok"
