"""A module dropped from sys.modules and imported again is freed by the
collector once nothing outside it holds it: its functions hold it where the
collector sees it. Until then a function kept from the first import still
reads the first module's globals, not the second one's."""
import pytest

from isolated import run_isolated

FAKE_SUBPROCESS = """
    class fake_subprocess:
        @staticmethod
        def check_output(cmd, **kw):
            return {"listremotes": b"gdrive:\\n",
                    "link": b"https://drive.google.com/open?id=first-module\\n"}[cmd[1]]

        @staticmethod
        def run(cmd, **kw):
            return None
    first.subprocess = fake_subprocess
"""

FAKE_MEGA = """
    class FakeMega:
        def login(self):
            raise LookupError("the first module's Mega")
    first.Mega = FakeMega
"""

FAKE_FORMAT = """
    first._format_class = lambda name, body, card: name + ";"
"""


# module, changes to the first module, what is kept of it, a call of what is kept, its printed result
CASES = [
    pytest.param("zindora.fields.containers.table", "", "first.TableCard",
                 'kept(name="t", rows=[["a", 1]]).generate()["data"]["rows"]', "[['a', 1]]", id="table"),
    pytest.param("zindora.fields.common.glosset", "", "first.phtml",
                 'kept("<b>hi</b>").generate()["data"]["html"]', "'<b>hi</b>'", id="glosset"),
    pytest.param("zindora.code.gen", FAKE_FORMAT, "first._process_classes",
                 'kept("class A:\\n    x: int\\nclass B:\\n    y: int\\n", "A")', "'A;B;'", id="gen"),
    pytest.param("zindora.hub.checkpoint.rclone", FAKE_SUBPROCESS, "first.host_file",
                 'kept("/tmp/model.bin")', "'first-module'", id="rclone"),
    pytest.param("zindora.hub.checkpoint.cassomir", FAKE_MEGA, "first.download_file",
                 'raised(lambda: kept("https://mega.nz/file/x", "/tmp/model.bin"))',
                 "LookupError(\"the first module's Mega\")", id="cassomir"),
]


@pytest.mark.parametrize("name, change, keep, use, expected", CASES)
def test_dropped_module_is_freed_after_reimport(name, change, keep, use, expected):
    parent, _, short = name.rpartition(".")
    out = run_isolated(f"""
    import gc, importlib, sys, weakref

    def raised(fn):
        try:
            fn()
        except Exception as exc:
            return exc
        raise AssertionError("no error")

    first = importlib.import_module("{name}")
    {change.strip()}
    kept = {keep}
    module_ref = weakref.ref(first)
    del first
    del sys.modules["{name}"]
    delattr(sys.modules["{parent}"], "{short}")
    second = importlib.import_module("{name}")
    gc.collect()
    print(module_ref() is not None)
    print(repr({use}))
    del kept
    gc.collect()
    print(module_ref() is None, second is sys.modules["{name}"])
    """)
    assert out.splitlines()[-3:] == ["True", expected, "True True"]
