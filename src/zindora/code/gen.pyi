# Typed stub of a C++ module, written by scripts/make_stubs.py: do not edit.
import argparse

def _build_header(card_name: str) -> str: ...
def _process_classes(content: str, card_name: str) -> str: ...
def _format_class(class_name: str, class_content: str, card_name: str) -> str: ...
def camel_to_snake(camel_str: str) -> str:
    """A camelCase name in snake_case."""
def snake_to_camel(snake_str: str) -> str:
    """A snake_case name as capitalised words run together."""
def handle_gen(args: argparse.Namespace) -> None:
    """Write an input card source file for each entry of a schema file."""
