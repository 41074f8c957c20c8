"""The README's compiled card: the class it shows compiles, the first tries it
warns of are refused as it says, and qexcompile's docstring says the same."""
import json
import subprocess
import sys
from pathlib import Path

from zindora.fields.card import qexcompile

ROOT = Path(__file__).resolve().parents[2]
README = (ROOT / "README.md").read_text()
EXAMPLE = ROOT / "examples" / "compiled_card.py"
BANNER = '''@qexcompile
class Banner(HTMLEmbedCard):
    def __init__(self, name): super().__init__(name, "<p>Welcome!</p>")
'''
REFUSED_RECORD = "Compilation can be applied only for custom cards"
REFUSED_INIT = "Custom card must have no initial arguments except 'name'"
DOCUMENT = {"card": "CompiledCard", "data": {"name": "Banner", "patch": [
    {"op": "replace", "path": "/data/name", "value": "top"}]}}


def test_compiled_card_example_runs_as_the_readme_says(tmp_path):
    done = subprocess.run([sys.executable, str(EXAMPLE), str(tmp_path / "out")], capture_output=True, text=True,
                          timeout=120, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[0] == "document: " + json.dumps(DOCUMENT)
    assert lines[1:3] == [f"refused own_record: {REFUSED_RECORD}", f"refused record_subclass: {REFUSED_INIT}"]
    written = json.loads((tmp_path / "out" / "content.json").read_text())
    assert written["pages"] == {"": DOCUMENT}
    base = written["components"]["Banner"]
    assert base["card"] == "HTMLEmbedCard" and base["data"]["html"] == "<p>Welcome!</p>"

    assert "```python\n" + BANNER + "```" in README and BANNER in EXAMPLE.read_text()
    shown = " ".join(README.split())
    assert json.dumps(DOCUMENT) in shown.replace("`", "")
    for message in (REFUSED_RECORD, REFUSED_INIT):
        assert f'"{message}"' in shown


def test_qexcompile_docstring_gives_the_rule_the_example_and_the_errors():
    doc = qexcompile.__doc__
    assert "__init__ takes exactly (self, name)" in doc
    assert "\n".join("    " + line for line in BANNER.splitlines()) in doc
    flat = " ".join(doc.split())
    assert REFUSED_RECORD in flat and REFUSED_INIT in flat


def test_the_stub_carries_the_docstring():
    stub = (ROOT / "src" / "zindora" / "fields" / "card.pyi").read_text()
    assert 'def qexcompile(card_type: Type[TCard]) -> Type[TCard]:\n    """Compile a custom card class' in stub
