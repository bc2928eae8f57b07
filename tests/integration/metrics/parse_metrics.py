"""Reads a metrics page on standard input, parses it with the Prometheus client's own parser and
prints what it found as JSON: {"family": {"type": ..., "samples": [[name, labels, value], ...]}}.
A page the parser refuses ends with an error and a non-zero exit status."""

import json
import math
import sys

from prometheus_client.parser import text_string_to_metric_families


def main():
    families = {}
    for family in text_string_to_metric_families(sys.stdin.read()):
        if family.name in families:
            raise SystemExit("family given twice: " + family.name)
        families[family.name] = {
            "type": family.type,
            "help": family.documentation,
            "samples": [[s.name, s.labels, s.value if math.isfinite(s.value) else str(s.value)]
                        for s in family.samples],
        }
    json.dump(families, sys.stdout)


if __name__ == "__main__":
    main()
