"""python3 -m dmgratio report TABLE.csv [--storeys STOREYS.csv] [--realisations STATS.csv] --out FILE"""

import argparse
import sys

from ._report import report


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m dmgratio")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")
    page = commands.add_parser(
        "report", help="write the portfolio report of a result table as one HTML page",
        description="Writes one self-contained HTML page (inline charts, nothing fetched) of "
                    "dmgratio-batch's result table: a summary, the ratios' distribution, "
                    "collapses by storey, the highest ratios, the diagnostics by code, and a "
                    "table to sort and filter.")
    page.add_argument("table", metavar="TABLE.csv", help="the result table (dmgratio-batch --out)")
    page.add_argument("--storeys", metavar="STOREYS.csv",
                      help="the storeys table (dmgratio-batch --storeys): adds the ratio "
                           "against the number of storeys and storey-by-component heat maps")
    page.add_argument("--realisations", metavar="STATS.csv",
                      help="the realisations' statistics per building: adds their bands, the "
                           "collapse fraction and, with a class column, a table by class")
    page.add_argument("--out", metavar="FILE", required=True, help="the HTML file to write")
    args = parser.parse_args(argv)
    try:
        report(args.table, per_storey=args.storeys, realisations=args.realisations,
               path=args.out)
    except (OSError, ValueError) as e:
        print(f"python3 -m dmgratio report: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
