"""Code generation from JSON Schema files."""
