"""The classes a card agent's record is made of live as long as the agent:
once it is dropped and the collector has run, none stays reachable from
anything but Python's own bounded typing caches, and a call that fails
leaves none behind."""
import textwrap

from fresh_process import run_probe

PROBE = textwrap.dedent('''
    import dataclasses, gc, json, typing, warnings, weakref
    from zindora.fields.card import Card
    from zindora.fields.containers.box import BoxCard
    from agent_cards import Chain, Page
    from card_shapes import Gallery, Point

    warnings.simplefilter("ignore")

    @dataclasses.dataclass
    class Failing(Card):
        """A box (a sub-task form), then a default the schema cannot write."""

        box: BoxCard
        origin: Point = dataclasses.field(default_factory=lambda: "not a point")

    CALLS = 150
    made, listed = [], weakref.WeakSet()
    real = set(type.__subclasses__(Card))  # Failing included

    def list_made():
        # The record and its sub-task forms, all on Card.
        for c in set(type.__subclasses__(Card)) - real:
            if c not in listed:
                listed.add(c)
                made.append(weakref.ref(c))

    for _ in range(CALLS):
        for card in (Page, Chain):
            agent = card.as_agent()
            list_made()
            del agent
            gc.collect()
        for failing, error in ((Gallery, TypeError), (Failing, AttributeError)):
            try:
                failing.as_agent()
            except error:
                pass
            list_made()
    gc.collect()
    alive_with_typing_caches = sum(r() is not None for r in made)
    for clear in typing._cleanups:
        clear()
    gc.collect()
    print(json.dumps({
        "made": len(made),
        "alive_with_typing_caches": alive_with_typing_caches,
        "alive": sum(r() is not None for r in made),
        "left": sorted(c.__name__ for c in set(type.__subclasses__(Card)) - real),
    }))
''')


def test_made_classes_go_with_their_agents():
    report = run_probe(PROBE, timeout=600)
    assert report["made"] > 300
    # typing keeps a bounded number of the latest ones; nothing else keeps any.
    assert report["alive_with_typing_caches"] < report["made"] // 2
    assert report["alive"] == 0 and report["left"] == []
