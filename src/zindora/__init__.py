"""zindora: interactive web demos written from Python."""
