"""Reading card schema files: the entries that the card generator turns into
input-card classes."""
import json
import os
from typing import Any, Dict, List, Union


def load_schema(path: Union[str, "os.PathLike[str]"]) -> List[Dict[str, Any]]:
    """Reads a JSON schema file and answers its entries, in file order.

    Each entry is a dictionary with "card" (the card's class name) and "data"
    (the card's JSON Schema). The file holds either a list of such entries or
    an object mapping card names to their schemas.
    """
    with open(path, encoding="utf-8") as f:
        document = json.load(f)
    if isinstance(document, dict):
        return [{"card": card, "data": data} for card, data in document.items()]
    if isinstance(document, list) and all(isinstance(entry, dict) for entry in document):
        return document
    raise ValueError(f"{os.fspath(path)}: expected a list of card entries or an object of card schemas")
