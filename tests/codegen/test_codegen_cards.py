"""Generated card files in use: they import, their card class is an input
card with camelCase documents, and a typed page built on one answers over
HTTP (real uvicorn on 127.0.0.1)."""
import dataclasses
import importlib.util
import json
import pathlib
import sys
import types

import pytest
import requests

import zindora.code.gen as gen
import zindora.velmoor as velmoor
from zindora.async_page import AsyncPage
from zindora.fields.card import Card, InputCard
from zindora.types import ParsedQexField

from serving_helpers import serving_in_thread

pytestmark = pytest.mark.usefixtures("need_codegen")

EXAMPLE = pathlib.Path(__file__).resolve().parents[2] / "examples" / "cards_schema.json"


@pytest.fixture
def generated(tmp_path, capsys):
    """The example schema's cards, generated and imported as modules."""
    out = tmp_path / "cards"
    gen.handle_gen(types.SimpleNamespace(schema_file=str(EXAMPLE), output_dir=str(out), force=False))
    assert capsys.readouterr().out.splitlines() == [f"Generated {out / 'profile_card.py'}",
                                                    f"Generated {out / 'feedback_card.py'}"]
    modules = {}
    for stem in ("profile_card", "feedback_card"):
        name = f"generated_{stem}_{id(tmp_path)}"
        spec = importlib.util.spec_from_file_location(name, out / f"{stem}.py")
        module = importlib.util.module_from_spec(spec)
        sys.modules[name] = module  # dataclasses resolves the module by name
        spec.loader.exec_module(module)
        modules[stem] = module
    yield types.SimpleNamespace(**modules)
    for module in modules.values():
        sys.modules.pop(module.__name__, None)


def test_generated_classes_are_cards(generated):
    profile = generated.profile_card
    assert issubclass(profile.ProfileCard, InputCard) and issubclass(profile.ProfileCard, Card)
    assert not issubclass(profile.Address, Card) and dataclasses.is_dataclass(profile.Address)
    assert issubclass(generated.feedback_card.FeedbackCard, InputCard)
    assert [f.name for f in dataclasses.fields(profile.ProfileCard)] == [
        "user_name", "name", "age", "role", "tags", "home_address", "extra"]
    assert profile.ProfileCard.__doc__ == "Generated card from JSON schema"


def test_documents_and_parsing(generated):
    profile = generated.profile_card
    card = profile.ProfileCard(user_name="ann", tags=["a"], home_address=profile.Address(street_name="Main 1"))
    assert card.generate() == {"card": "ProfileCard", "data": {
        "userName": "ann", "name": "profile", "age": None, "role": "guest", "tags": ["a"],
        "homeAddress": {"streetName": "Main 1", "zipCode": None}, "extra": None}}
    # camelCase in, nested records and every annotation resolved (Literal, Any)
    back = profile.ProfileCard.from_dict({"userName": "bo", "role": "admin", "extra": {"k": 1},
                                          "homeAddress": {"streetName": "S", "zipCode": "123"}})
    assert back == profile.ProfileCard(user_name="bo", role="admin", extra={"k": 1},
                                       home_address=profile.Address(street_name="S", zip_code="123"))
    assert card.parse({"x": 1}) == {"x": 1}
    feedback = generated.feedback_card.FeedbackCard()
    assert feedback.generate() == {"card": "FeedbackCard", "data": {
        "name": "feedback", "rating": 3, "commentText": None, "mood": None}}


def test_typed_page_with_generated_card_over_http(generated):
    ProfileCard = generated.profile_card.ProfileCard

    class ProfilePage(AsyncPage):
        is_typed = True
        ajax_post = {"save_profile": "save"}

        async def save(self, profile: str = ParsedQexField(), note: str = ""):
            record = ProfileCard.from_json(profile)
            return {"saved": record.to_dict(), "note": note}

    page = ProfilePage(ProfileCard(user_name="ann"))
    web = velmoor.Web({"profile": page}, disable_serving=True)
    with serving_in_thread(web.get_app()) as base:
        content = requests.get(f"{base}/api/content/profile", timeout=10)
        assert content.status_code == 200
        assert content.json() == page.fields.generate()
        sent = {"userName": "cy", "age": 7, "homeAddress": {"streetName": "Elm"}}
        r = requests.post(f"{base}/api/ajax_content/save_profile",
                          data={"profile": json.dumps(sent), "note": "hi"}, timeout=10)
        assert r.status_code == 200
        assert r.json() == {"note": "hi", "saved": {
            "userName": "cy", "name": "profile", "age": 7, "role": "guest", "tags": None,
            "homeAddress": {"streetName": "Elm", "zipCode": None}, "extra": None}}
        assert requests.post(f"{base}/api/ajax_content/save_profile", data={"note": "x"},
                             timeout=10).status_code == 422
