"""Hypothesis settings of the fuzz tests: short by default, as long as
ZINDORA_FUZZ_EXAMPLES asks for (e.g. ZINDORA_FUZZ_EXAMPLES=20000)."""
import os

from hypothesis import HealthCheck, settings


def fuzz_settings(default_examples: int = 150):
    return settings(
        max_examples=int(os.environ.get("ZINDORA_FUZZ_EXAMPLES", default_examples)),
        deadline=None,
        database=None,
        suppress_health_check=[HealthCheck.too_slow, HealthCheck.function_scoped_fixture],
    )
