#!/usr/bin/python3
"""Writes the client's country table, countries.toml.

Takes the English and Russian territory names from CLDR's en.xml and ru.xml (the
directory of Debian's unicode-cldr-core, /usr/share/unicode/cldr/common/main) and
files each country under one of the six regions below, which are our own grouping.
One line per country in code order:
    AD = { en = "Andorra", ru = "Андорра", region = "europe" }
A country without a CLDR name in either language fails; the same input always gives
the same bytes.

usage: make-countries-toml.py CLDR_MAIN_DIR OUTPUT.toml
"""

import os
import sys
import xml.etree.ElementTree as ElementTree

REGIONS = {
    "americas": """AG AI AR AW BB BL BM BO BQ BR BS BZ CA CO CR CU CW DM DO FK GD GF GL GP GS
                   GT GY HN HT JM KN KY LC MF MQ MS MX NI PA PE PM PR PY SR SV SX TC TT US UY
                   VC VE VG VI""",
    "europe": """AD AL AT AX BA BE BG BY CH CZ DE DK EE ES FI FO FR GB GG GI GR HR HU IE IM IS
                 IT JE LI LT LU LV MC MD ME MK MT NL NO PL PT RO RS RU SE SI SK SM UA VA""",
    "asia": """AF AM AZ BD BN BT CN GE HK ID IN IO JP KG KH KP KR KZ LA LK MM MN MO MV MY NP
               PH PK SG TH TJ TL TM TW UZ VN""",
    "middle_east": "AE BH CY IL IQ IR JO KW LB OM PS QA SA SY TR YE",
    "africa": """AO BF BI BJ BW CD CF CG CI CM CV DJ DZ EG EH ER ET GA GH GM GN GQ GW KE KM LR
                 LS LY MA MG ML MR MU MW MZ NA NE NG RE RW SC SD SH SL SN SO SS ST SZ TD TG TN
                 TZ UG YT ZA ZM ZW""",
    "oceania": """AQ AS AU BV CC CK CL CX EC FJ FM GU HM KI MH MP NC NF NR NU NZ PF PG PN PW SB
                  TF TK TO TV UM VU WF WS""",
}

# Where CLDR's short form is the one people use ("США", not "Соединенные Штаты").
SHORT_FORMS = {"ru": {"US"}}

HEADER = [
    "# Names generated from CLDR 41 (unicode-cldr-core)",
    "# Regions: " + ", ".join(REGIONS),
]


def region_of_code():
    regions = {}
    for region, codes in REGIONS.items():
        for code in codes.split():
            if code in regions:
                sys.exit(f"{code} is listed under {regions[code]} and {region}")
            regions[code] = region
    return regions


def territory_names(main_dir, language):
    """Code -> name: the plain form, or the short one where SHORT_FORMS asks for it."""
    path = os.path.join(main_dir, f"{language}.xml")
    try:
        root = ElementTree.parse(path).getroot()
    except (OSError, ElementTree.ParseError) as error:
        sys.exit(f"{path}: {error}")
    plain, short = {}, {}
    for element in root.iterfind("localeDisplayNames/territories/territory"):
        alt = element.get("alt")
        if alt is None:
            plain[element.get("type")] = element.text or ""
        elif alt == "short":
            short[element.get("type")] = element.text or ""
    names = dict(plain)
    for code in SHORT_FORMS.get(language, set()):
        names[code] = short.get(code)
    return path, names


def toml_string(text):
    out = '"'
    for ch in text:
        if ch in '"\\':
            out += "\\" + ch
        elif ord(ch) < 0x20 or ord(ch) == 0x7F:
            out += f"\\u{ord(ch):04X}"
        else:
            out += ch
    return out + '"'


def table_text(regions, names):
    lines = list(HEADER)
    for code in sorted(regions):
        row = [f"{language} = {toml_string(by_code[code])}" for language, by_code in names]
        row.append(f"region = {toml_string(regions[code])}")
        lines.append(f"{code} = {{ {', '.join(row)} }}")
    return "\n".join(lines) + "\n"


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip().splitlines()[-1])
    main_dir, output_path = sys.argv[1], sys.argv[2]
    regions = region_of_code()
    names = []
    for language in ("en", "ru"):
        path, by_code = territory_names(main_dir, language)
        missing = [code for code in sorted(regions) if not by_code.get(code)]
        if missing:
            sys.exit(f"{path}: no name for {' '.join(missing)}")
        names.append((language, by_code))
    # A failed or interrupted run must not leave a half-written table behind.
    partial = output_path + ".partial"
    with open(partial, "w", encoding="utf-8", newline="\n") as out:
        out.write(table_text(regions, names))
    os.replace(partial, output_path)


if __name__ == "__main__":
    main()
