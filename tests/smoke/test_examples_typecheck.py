"""The examples, the README's code and the installed package type-check
strictly against the shipped stubs; the stubs take what the modules take (card
names and custom card classes in Card.fill, a Web's settings as its
attributes), and a page's hooks take the parameters the page gives them.

The package checks as a user's strict run from their own folder does, with
no setting of ours: only the examples relax theirs. A copy or a replaced card
is of the card's own class, and child_loc holds cards by name and class.

One mypy run checks everything (each run costs most of a minute); the tests
read the part of its report that concerns them."""
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

if sys.version_info >= (3, 11):
    import tomllib
else:
    import tomli as tomllib

ROOT = Path(__file__).resolve().parents[2]
EXAMPLES = ROOT / "examples"
README = ROOT / "README.md"

FILL = '''from dataclasses import dataclass
from typing import Any, Dict

from zindora.fields.card import Card


@dataclass
class Note(Card):
    name: str = "note"


class Pinned(Note):
    pass


card = Note()
by_name: Dict[str, Any] = {"note": {"name": "n"}}
card.fill(by_name)
card.fill({"note": {"name": "n"}, Pinned: {"name": "p"}})
card.fill({Pinned: {"name": "p"}}, inplace=True, generate=False)
card.fill({"note": "not the attributes"})
'''


CARD_TYPES = '''from dataclasses import dataclass
from typing import Dict, Optional, Type, Union

from typing_extensions import assert_type

from zindora.fields.card import Card
from zindora.fields.containers.box import BoxCard


@dataclass
class Note(Card):
    name: str = "note"


box = BoxCard(Note())
assert_type(box.copy(), BoxCard)
assert_type(box.copy().child, Card)
assert_type(box.replaced(url="/"), BoxCard)
assert_type(Note().copy(), Note)
assert_type(box.child_loc, Dict[Union[str, Type[Card], None], Card])
assert_type(box.child_loc["note"], Card)
assert_type(box.child_loc[Note], Card)
by_class: Optional[Card] = box.child_loc.get(Note)
'''


PAGE = '''from dataclasses import dataclass
from typing import Any

from fastapi import Form

from zindora.async_page import AsyncPage
from zindora.fields.card import Card
from zindora.velmoor import Web


@dataclass
class Note(Card):
    title: str = ""
    name: str = "note"


class NotePage(AsyncPage):
    is_typed = True

    def __init__(self) -> None:
        self.note = Note()
        super().__init__(self.note)

    async def get_content(self, theme: str = "light") -> Any:
        return self.note.generate()

    async def process(self, title: str = Form(min_length=1), times: int = Form(1)) -> str:
        self.note.title = title * times
        return "/"


class NotAwaitable(AsyncPage):
    def process(self, title: str = "") -> str:
        return "/"


web = Web({"": NotePage()}, admin_subdomain="/admin/")
routes: str = web.admin_subdomain + "api/"
web.cookie_keys.append("theme")
subject: str = web.centrifuge_sub_fn({"theme": "dark"})
web.error_logger.info("%d pages, sockets %s", len(web.pages), web.use_socketio_support)
web.admin_subdomain = None
'''


# The annotations a reader adds to the README's first page.
FIRST_PAGE_ANNOTATED = [
    ("import os\n", "import os\nfrom typing import Dict\n"),
    ("    def __init__(self):\n", "    def __init__(self) -> None:\n"),
    ('    async def rename(self, who: str = "world"):\n',
     '    async def rename(self, who: str = "world") -> Dict[str, str]:\n'),
]


def annotated_first_page():
    text = (EXAMPLES / "first_page.py").read_text()
    for plain, annotated in FIRST_PAGE_ANNOTATED:
        assert text.count(plain) == 1, plain
        text = text.replace(plain, annotated)
    return text


def agent_recipe_program():
    """The README's non-strict agent recipe, applied to a card with a free-key dictionary."""
    recipes = re.findall(r"`(agent\.clone\(.*?\))`", README.read_text())
    assert len(recipes) == 1, recipes
    return f'''from dataclasses import dataclass, field
from typing import Any, Dict, cast

from agents import Agent, AgentOutputSchema

from zindora.fields.card import Card


@dataclass
class Styled(Card):
    name: str = "styled"
    sx: Dict[str, Any] = field(default_factory=dict)


agent = Styled.as_agent()
lenient: Agent[Any] = {recipes[0]}
'''


@pytest.fixture(scope="module")
def strict_report(tmp_path_factory):
    """mypy --strict's error lines over the installed package, the examples
    and the programs below, by the file they are in. It runs away from the
    source tree: what is checked is the installed package, its platform
    modules beside the stubs it ships."""
    pytest.importorskip("mypy")
    here = tmp_path_factory.mktemp("typecheck")
    programs = {"page.py": PAGE, "fill.py": FILL, "card_types.py": CARD_TYPES,
                "readme_first_page.py": annotated_first_page(), "readme_agent.py": agent_recipe_program()}
    for name, text in programs.items():
        (here / name).write_text(text)
    # Everything is named as a module (mypy takes modules or files, not both),
    # the examples and programs found through MYPYPATH. The configuration
    # names the packages that ship no type information.
    modules = sorted(path.stem for path in EXAMPLES.glob("*.py")) + [Path(name).stem for name in programs]
    command = [sys.executable, "-m", "mypy", "--strict", "--no-error-summary", "--config-file",
               str(ROOT / "pyproject.toml"), "-p", "zindora", *(arg for m in modules for arg in ("-m", m))]
    done = subprocess.run(command, capture_output=True, text=True, cwd=here, timeout=900,
                          env={**os.environ, "MYPY_CACHE_DIR": os.devnull, "MYPYPATH": f"{EXAMPLES}{os.pathsep}."})
    assert done.returncode in (0, 1) and not done.stderr, done.stdout + done.stderr
    errors = {}
    for line in done.stdout.splitlines():
        if ": error:" in line:
            path = Path(line.split(":")[0])
            errors.setdefault(path.name if path.parent in (Path("."), EXAMPLES) else str(path), []).append(line)
    return errors


def lines_of(report, *names):
    return [line for name in names for line in report.get(name, [])]


def test_examples_type_check(strict_report):
    found = lines_of(strict_report, *(path.name for path in EXAMPLES.glob("*.py")))
    assert found == [], "\n".join(found)


def test_installed_package_type_checks(strict_report):
    import zindora

    # Only the examples' settings are relaxed: the package gets none, as in a
    # user's run that names no setting (one naming the packages it imports
    # would hide what such a run reports in our stubs).
    with open(ROOT / "pyproject.toml", "rb") as f:
        overrides = tomllib.load(f)["tool"]["mypy"]["overrides"]
    examples = {path.stem for path in EXAMPLES.glob("*.py")}
    assert {m for o in overrides for m in o["module"]} <= examples, overrides
    package = str(Path(zindora.__file__).parent)
    found = [line for name, lines in strict_report.items() if name.startswith(package) for line in lines]
    assert found == [], "\n".join(found)


def test_readme_first_page_with_annotations_and_agent_recipe_check(strict_report):
    found = lines_of(strict_report, "readme_first_page.py", "readme_agent.py")
    assert found == [], "\n".join(found)


def test_page_hooks_take_their_own_parameters_and_web_keeps_its_settings(strict_report):
    # Refused: a hook the application could not await, and a setting of the wrong type.
    refused = [f"page.py:{number}" for number, line in enumerate(PAGE.splitlines(), 1)
               if line.strip() in ('def process(self, title: str = "") -> str:', "web.admin_subdomain = None")]
    found = lines_of(strict_report, "page.py")
    assert [line.split(": error:")[0] for line in found] == refused, found


def test_copies_are_of_the_cards_class_and_child_loc_holds_cards(strict_report):
    found = lines_of(strict_report, "card_types.py")
    assert found == [], "\n".join(found)


def test_fill_takes_names_and_custom_card_classes(strict_report):
    # Only the value that is not an attribute dictionary is refused.
    found = lines_of(strict_report, "fill.py")
    assert [line.split(": error:")[0] for line in found] == ["fill.py:21"], found
