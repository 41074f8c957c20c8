"""Generates input-card classes from a JSON Schema file, one source file per card.

    python examples/generate_cards.py examples/cards_schema.json generated_cards [--force]

Needs datamodel-codegen on PATH (`pip install datamodel-code-generator`).
"""
import argparse
import sys

from zindora.code.gen import handle_gen


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("schema_file", help="JSON file of {card, data} entries")
    parser.add_argument("output_dir", help="folder for the generated card files")
    parser.add_argument("--force", action="store_true", help="regenerate files that already exist")
    try:
        handle_gen(parser.parse_args())
    except FileNotFoundError as exc:
        # A missing generator or schema file is a set-up matter: its one line
        # says what to do, a traceback would hide it.
        sys.exit(f"error: {exc}")


if __name__ == "__main__":
    main()
