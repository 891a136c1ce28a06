#!/usr/bin/python3
"""Reads report files back the way their users' programs read them and prints them as JSON.

    read_report.py csv FILE...          each file's rows, lists of cells (Python's csv module)
    read_report.py openmetrics FILE...  each file's metric families (the OpenMetrics parser of
                                        prometheus_client): name, type, samples with their
                                        name, labels, value and timestamp

Prints one JSON list with an entry per file. A file that is not UTF-8, or that its reader
refuses, ends the script with status 1 and the reader's words on stderr."""

import csv
import io
import json
import sys


def read_csv(text):
    return list(csv.reader(io.StringIO(text, newline=""), strict=True))


def read_openmetrics(text):
    from prometheus_client.openmetrics.parser import text_string_to_metric_families

    return [
        {
            "name": family.name,
            "type": family.type,
            "samples": [
                {
                    "name": s.name,
                    "labels": s.labels,
                    "value": s.value,
                    "timestamp": None if s.timestamp is None else str(s.timestamp),
                }
                for s in family.samples
            ],
        }
        for family in text_string_to_metric_families(text)
    ]


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in ("csv", "openmetrics"):
        sys.exit(__doc__)
    reader = read_csv if sys.argv[1] == "csv" else read_openmetrics
    out = []
    for path in sys.argv[2:]:
        with open(path, "rb") as f:
            text = f.read().decode("utf-8")  # strict: a reader of UTF-8 gets UTF-8
        try:
            out.append(reader(text))
        except Exception as e:  # the reader's own refusal, whatever its class
            sys.exit("%s: %s" % (path, e))
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main()
