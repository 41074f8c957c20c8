import importlib

import pytest


@pytest.mark.parametrize("module", ["zindora.fields.card", "zindora.velmoor"])
def test_module_imports(module):
    assert importlib.import_module(module).__name__ == module
