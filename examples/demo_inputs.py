"""What the demo's typed endpoints share besides their own parameters.

The framework parses each declared parameter, but a field given twice silently
becomes one of its values; `OneValueEach` refuses such a request instead. A
handler takes it as one more parameter, which the framework fills by running
the check (the handler receives None):

    async def increment(self, by: int = Form(1, ge=-1000, le=1000), once: OneValueEach = None): ...

The dependency rides in the annotation, not the default: a typed AJAX POST
endpoint makes every plain default a form field, and the framework then still
takes the dependency from the annotation.
"""
from collections import Counter
from typing import Annotated, Any

from fastapi import Depends, HTTPException, Request
from starlette.datastructures import ImmutableMultiDict


async def one_value_per_field(request: Request) -> None:
    """A 422 naming the first field that the query, or a POST's form, gives more than once."""
    given: list[ImmutableMultiDict[str, Any]] = [request.query_params]
    if request.method != "GET":
        # The framework has already read the form when the handler takes form
        # fields; the request keeps it, so this reads nothing twice.
        given.append(await request.form())
    for fields in given:
        # One pass over the items: asking each name for its values would walk
        # them all once per name. Names count in the order they first appear.
        counts = Counter(name for name, _ in fields.multi_items())
        for name, count in counts.items():
            if count > 1:
                raise HTTPException(422, f"'{name}' must be given once")


OneValueEach = Annotated[None, Depends(one_value_per_field)]
