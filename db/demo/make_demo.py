#!/usr/bin/env python3
"""Writes the demo data of the cash-advance database as SQL INSERT statements.

The output loads into SQLite and into Firebird 3 alike: explicit column lists, dates as
'yyyy-mm-dd' literals, plain numeric literals, one statement a line ending in ';'.
Keys the database assigns are never given; the rows that point at them (documents on a
trip) rely on an empty table numbering its rows 1, 2, 3... in insertion order, so load the
output into a freshly created schema only.

The data are fixed by the seed; the due dates of the open advances are placed around the
reference date (today unless --today says otherwise) so that the overdue alert has rows.

The data follow the client's own rules: OP numbers are whole numbers the commitment window
reads (a request has OP "0"), budget elements are their 8 digits, and only advances whose
commitment the demo web service holds are marked as sent (`web` = 1). With --webservice the
generator also writes those commitments, one line each in the body the client sends for an
insert, for `morlidex-webservice addempenhos`.
"""
import json
import argparse
import datetime as dt
import random
import sys

SEED = 20260417

FIRST_NAMES = [
    "ANA", "MARIA", "JOÃO", "JOSÉ", "ANTÔNIO", "FRANCISCO", "CARLOS", "PAULO", "PEDRO",
    "LUCAS", "LUIZ", "MARCOS", "LUÍS", "GABRIEL", "RAFAEL", "FRANCISCA", "ANTÔNIA",
    "ADRIANA", "JULIANA", "MÁRCIA", "FERNANDA", "PATRÍCIA", "ALINE", "SANDRA", "CAMILA",
    "RENATA", "ROBERTO", "EDUARDO", "SEBASTIÃO", "RAIMUNDA", "VERA", "LÚCIA",
]
LAST_NAMES = [
    "SILVA", "SANTOS", "OLIVEIRA", "SOUZA", "RODRIGUES", "FERREIRA", "ALVES", "PEREIRA",
    "LIMA", "GOMES", "COSTA", "RIBEIRO", "MARTINS", "CARVALHO", "ALMEIDA", "LOPES",
    "SOARES", "FERNANDES", "VIEIRA", "BARBOSA", "ROCHA", "DIAS", "NASCIMENTO", "ANDRADE",
    "MOREIRA", "NUNES", "MARQUES", "MACHADO", "MENDES", "FREITAS", "CARDOSO", "ARAÚJO",
]

DEPARTMENTS = [
    (2, "GABINETE DO PREFEITO"),
    (3, "SECRETARIA MUNICIPAL DE ADMINISTRAÇÃO"),
    (4, "SECRETARIA MUNICIPAL DE FINANÇAS"),
    (5, "SECRETARIA MUNICIPAL DE EDUCAÇÃO"),
    (6, "SECRETARIA MUNICIPAL DE SAÚDE"),
    (7, "SECRETARIA MUNICIPAL DE OBRAS E SERVIÇOS URBANOS"),
    (8, "SECRETARIA MUNICIPAL DE ASSISTÊNCIA SOCIAL"),
    (9, "SECRETARIA MUNICIPAL DE AGRICULTURA E MEIO AMBIENTE"),
    (10, "SECRETARIA MUNICIPAL DE CULTURA, ESPORTE E TURISMO"),
    (11, "SECRETARIA MUNICIPAL DE TRANSPORTES"),
    (12, "PROCURADORIA-GERAL DO MUNICÍPIO"),
    (15, "FUNDO MUNICIPAL DE SAÚDE"),
]

# tipo, elemento (the budget element's 8 digits, as the purposes register stores it), lei,
# materiais, prazo, ativo, planilha
PURPOSES = [
    ("DESPESAS DE VIAGEM", "33903900",
     "Lei Municipal nº 2.145/2017, art. 3º, inciso I - despesas com locomoção, "
     "hospedagem e alimentação de servidores em viagem a serviço do Município.",
     "Passagens rodoviárias, pedágios, combustível, estacionamento, hospedagem e "
     "refeições durante o deslocamento.", 30, "S", "S"),
    ("DESPESAS DE PEQUENO VULTO", "33903000",
     "Lei Federal nº 4.320/1964, arts. 68 e 69; Decreto Municipal nº 812/2018, que "
     "regulamenta o regime de adiantamento.",
     "Material de expediente, material de limpeza, pequenos reparos e reposição de "
     "peças de uso imediato.", 60, "S", "N"),
    ("MATERIAL DE CONSUMO", "33903000",
     "Lei Federal nº 4.320/1964, art. 68; Lei Municipal nº 1.987/2015, art. 2º.",
     "Gêneros alimentícios, material de copa e cozinha, material de higiene e "
     "material didático.", 60, "S", "N"),
    ("SERVIÇOS DE TERCEIROS - PESSOA JURÍDICA", "33903900",
     "Lei Municipal nº 2.145/2017, art. 3º, inciso III; LC nº 116/2003 quanto à "
     "retenção do ISSQN.",
     "Serviços de manutenção, chaveiro, reprografia, fretes e pequenos consertos "
     "prestados por pessoa jurídica.", 45, "S", "N"),
    ("EVENTOS E SOLENIDADES", "33903900",
     "Decreto Municipal nº 905/2019, art. 4º - despesas com eventos oficiais do "
     "calendário do Município.",
     "Ornamentação, alimentação de participantes, som e iluminação de pequeno porte.",
     30, "S", "N"),
    ("COMBUSTÍVEL EM DESLOCAMENTO", "33903000",
     "Decreto Municipal nº 812/2018, art. 6º (revogado pelo Decreto nº 1.020/2022).",
     "Combustível e lubrificantes de veículos oficiais fora do Município.", 30, "N", "S"),
]

# Issuers of the expense documents: name, CNPJ base (8 digits), branch (4 digits), state code.
ISSUERS = [
    ("POSTO CAMINHO DO SOL LTDA", "12345678", "0001", "35"),
    ("SUPERMERCADO BOA COMPRA LTDA", "23456781", "0003", "35"),
    ("PAPELARIA E LIVRARIA CENTRAL EIRELI", "34567812", "0001", "35"),
    ("HOTEL PLAZA DAS ÁGUAS LTDA", "45678123", "0001", "41"),
    ("RESTAURANTE SABOR DA TERRA LTDA", "56781234", "0002", "35"),
    ("AUTO PEÇAS RODOVIA LTDA", "67812345", "0001", "35"),
    ("FERRAGENS SÃO JORGE LTDA", "78123456", "0001", "35"),
    ("VIAÇÃO INTERMUNICIPAL PAULISTA S.A.", "81234567", "0010", "35"),
    ("CHAVEIRO E CARIMBOS RÁPIDO LTDA", "91827364", "0001", "35"),
    ("GRÁFICA E COPIADORA PRINT LTDA", "19283746", "0001", "35"),
    ("LANCHONETE PONTO CERTO ME", "28374651", "0001", "41"),
    ("FARMÁCIA POPULAR DO POVO LTDA", "37465182", "0004", "35"),
]

DOC_TYPES = ["SAT-e", "NF-e", "NFC-e", "CF-e", "REC", "DOC", "NF-PS"]
KEY_MODEL = {"SAT-e": "59", "NF-e": "55", "NFC-e": "65"}

CITIES = ["SÃO PAULO/SP", "CAMPINAS/SP", "CURITIBA/PR", "RIBEIRÃO PRETO/SP", "BAURU/SP",
          "SOROCABA/SP", "LONDRINA/PR", "SÃO JOSÉ DO RIO PRETO/SP"]
VEHICLES = ["GOL PLACA ABC-1D23", "SPIN PLACA FGH-4I56", "ÔNIBUS DE LINHA",
            "STRADA PLACA JKL-7M89", "VAN PLACA NOP-0Q12"]
REASONS = [
    "PARTICIPAÇÃO EM CAPACITAÇÃO PROMOVIDA PELO TRIBUNAL DE CONTAS DO ESTADO.",
    "ENTREGA DE DOCUMENTAÇÃO DE CONVÊNIO NA SECRETARIA ESTADUAL.",
    "ACOMPANHAMENTO DE PACIENTES EM TRATAMENTO FORA DO DOMICÍLIO.",
    "REUNIÃO TÉCNICA NO MINISTÉRIO DA EDUCAÇÃO - REPRESENTAÇÃO REGIONAL.",
    "RETIRADA DE EQUIPAMENTOS DOADOS AO MUNICÍPIO.",
]
PLACES = ["SEDE DA SECRETARIA ESTADUAL", "TRIBUNAL DE CONTAS DO ESTADO", "HOSPITAL REGIONAL",
          "CENTRO DE CONVENÇÕES", "ALMOXARIFADO CENTRAL DO ESTADO"]

HOLIDAYS = [("01-01", "CONFRATERNIZAÇÃO UNIVERSAL"), ("04-21", "TIRADENTES"),
            ("05-01", "DIA DO TRABALHO"), ("09-07", "INDEPENDÊNCIA DO BRASIL"),
            ("10-12", "NOSSA SENHORA APARECIDA"), ("11-02", "FINADOS"),
            ("11-15", "PROCLAMAÇÃO DA REPÚBLICA"), ("11-20", "DIA NACIONAL DE ZUMBI E DA CONSCIÊNCIA NEGRA"),
            ("12-25", "NATAL")]


def mod11_dv(digits: str) -> str:
    """Check digit of an access key: weights 2..9 from the right, 0 when the rest is 0 or 1."""
    total, weight = 0, 2
    for ch in reversed(digits):
        total += int(ch) * weight
        weight = 2 if weight == 9 else weight + 1
    r = total % 11
    return "0" if r < 2 else str(11 - r)


def cpf_with_dv(base9: str) -> str:
    digits = [int(c) for c in base9]
    for n in (10, 11):
        s = sum(d * w for d, w in zip(digits, range(n, 1, -1)))
        r = (s * 10) % 11
        digits.append(0 if r == 10 else r)
    return "".join(map(str, digits))


def cnpj_with_dv(base12: str) -> str:
    digits = [int(c) for c in base12]
    for weights in ([5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2], [6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2]):
        s = sum(d * w for d, w in zip(digits, weights))
        r = s % 11
        digits.append(0 if r < 2 else 11 - r)
    return "".join(map(str, digits))


def access_key(doc_type: str, uf: str, when: dt.date, cnpj: str, number: int, rnd: random.Random) -> str:
    model = KEY_MODEL[doc_type]
    head = uf + when.strftime("%y%m") + cnpj + model          # positions 1-22
    if doc_type == "SAT-e":
        # SAT coupon: equipment serial (9), coupon number (6, positions 32-37), random code (6)
        body = f"{rnd.randint(900000000, 999999999):09d}{number % 1000000:06d}{rnd.randint(0, 999999):06d}"
    else:
        # NF-e / NFC-e: series (3), number (9, positions 26-34), emission type (1), code (8)
        body = f"{rnd.randint(1, 3):03d}{number:09d}1{rnd.randint(0, 99999999):08d}"
    key43 = head + body
    assert len(key43) == 43
    return key43 + mod11_dv(key43)


def sql(value) -> str:
    if value is None:
        return "NULL"
    if isinstance(value, bool):
        raise TypeError("no booleans in this schema")
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        return f"{value:.2f}"
    if isinstance(value, dt.date):
        return "'" + value.isoformat() + "'"
    return "'" + str(value).replace("'", "''") + "'"


class Writer:
    def __init__(self, out):
        self.out = out

    def insert(self, table: str, row: dict):
        cols = ", ".join(row)
        vals = ", ".join(sql(v) for v in row.values())
        self.out.write(f"INSERT INTO {table} ({cols}) VALUES ({vals});\n")

    def comment(self, text: str):
        self.out.write(f"\n-- {text}\n")


def person_name(rnd: random.Random, used: set) -> str:
    while True:
        name = f"{rnd.choice(FIRST_NAMES)} {rnd.choice(LAST_NAMES)} {rnd.choice(LAST_NAMES)}"
        if name not in used:
            used.add(name)
            return name


def make_people(rnd, count, re_start, functions, used_names):
    people = []
    for i in range(count):
        people.append({
            "re": re_start + i * 7 + rnd.randint(0, 5),
            "nome": person_name(rnd, used_names),
            "rg": f"{rnd.randint(10, 59)}.{rnd.randint(100, 999)}.{rnd.randint(100, 999)}-{rnd.randint(0, 9)}",
            "cpf": cpf_with_dv(f"{rnd.randint(0, 999999999):09d}"),
            "funcao": rnd.choice(functions),
            "ativo": "S",
        })
    return people


def money(rnd, low, high) -> float:
    return round(rnd.uniform(low, high), 2)


def webservice_body(adv) -> str:
    """The commitment of an advance as the client's export sends it in an insert: every value
    a JSON string, the commitment number with six digits, the amount with two decimals."""
    body = {"id": str(adv["solicitacao"]), "empenho": f"{adv['empenho']:06d}", "op": adv["op"],
            "idorgao": str(adv["idorgao"]), "idexecutor": str(adv["idexecutor"]),
            "idtomador": str(adv["idtomador"]), "idfinalidade": str(adv["idfinalidade"]),
            "valor": f"{adv['valor']:.2f}", "abertura": adv["abertura"].isoformat(),
            "retirada": adv["retirada"].isoformat() if adv["retirada"] else "", "ano": str(adv["ano"])}
    return json.dumps(body, ensure_ascii=False, separators=(",", ":"))


def generate(out, today: dt.date, webservice=None):
    rnd = random.Random(SEED)
    w = Writer(out)
    w.out.write("-- Demo data of the cash-advance database (generated by db/demo/make_demo.py;"
                f" reference date {today.isoformat()}).\n")

    w.comment("Departments")
    for dep_id, name in DEPARTMENTS:
        w.insert("orgao", {"id": dep_id, "orgao": name})

    used_names = set()
    w.comment("Expense authorisers")
    executors = make_people(rnd, 5, 1001, ["SECRETÁRIO MUNICIPAL", "SECRETÁRIA MUNICIPAL ADJUNTA",
                                           "DIRETOR DE DEPARTAMENTO", "PREFEITO MUNICIPAL"], used_names)
    executors[-1]["ativo"] = "F"
    for p in executors:
        w.insert("executor", p)

    w.comment("Persons responsible for the expenses")
    takers = make_people(rnd, 16, 2001, ["AUXILIAR ADMINISTRATIVO", "MOTORISTA", "ASSISTENTE SOCIAL",
                                         "ENFERMEIRA", "PROFESSOR", "ENCARREGADO DE SERVIÇOS",
                                         "AGENTE ADMINISTRATIVO", "TÉCNICO EM CONTABILIDADE"], used_names)
    takers[3]["ativo"] = "F"
    for p in takers:
        w.insert("tomador", p)

    w.comment("Advance types")
    for tipo, elemento, lei, materiais, prazo, ativo, planilha in PURPOSES:
        w.insert("finalidade", {"tipo": tipo, "elemento": elemento, "lei": lei, "materiais": materiais,
                                "prazo": prazo, "ativo": ativo, "planilha": planilha})
    purposes = [{"id": i + 1, "prazo": p[4], "planilha": p[6], "ativo": p[5]} for i, p in enumerate(PURPOSES)]

    issuers = [(name, cnpj_with_dv(base + branch), uf) for name, base, branch, uf in ISSUERS]

    advances, documents, trips, processes = [], [], [], []
    doc_types_seen = set()
    type_cycle = list(DOC_TYPES)

    def add_documents(adv, count, target_total):
        """Documents of one advance, their values summing roughly to target_total."""
        share = target_total / max(count, 1)
        trip_ids = [t["_id"] for t in trips if t["idsolicitacao"] == adv["solicitacao"]]
        total = 0.0
        start = adv["retirada"] or adv["abertura"]
        for k in range(count):
            tipodoc = type_cycle.pop(0) if type_cycle else rnd.choice(DOC_TYPES)
            doc_types_seen.add(tipodoc)
            name, cnpj, uf = rnd.choice(issuers)
            when = min(start + dt.timedelta(days=rnd.randint(0, 20)), today)
            number = rnd.randint(1000, 999999)
            value = round(share * rnd.uniform(0.6, 1.3), 2)
            barras, numerodoc, iss = "", str(number), 0.0
            if tipodoc in KEY_MODEL:
                barras = access_key(tipodoc, uf, when, cnpj, number, rnd)
                numerodoc = barras[31:37] if tipodoc == "SAT-e" else barras[25:34]
            elif tipodoc == "NF-PS":
                iss = round(value * rnd.choice([0.02, 0.03, 0.05]), 2)
            elif tipodoc == "DOC" and rnd.random() < 0.3:
                value = -round(value * 0.1, 2)     # a discount
            doc = {"idsolicitacao": adv["solicitacao"], "datadoc": when, "numerodoc": numerodoc,
                   "tipodoc": tipodoc, "razaosocial": name, "barras": barras, "valordoc": value,
                   "idviagem": trip_ids[k % len(trip_ids)] if trip_ids and k % 3 != 2 else 0,
                   "valorissqn": iss}
            documents.append(doc)
            total += value
        return round(total, 2)

    def add_trips(adv):
        for n in range(rnd.randint(1, 2)):
            leave = (adv["retirada"] or adv["abertura"]) + dt.timedelta(days=2 + n * 8)
            trip = {"idsolicitacao": adv["solicitacao"], "dtsaida": leave,
                    "dtchegada": leave + dt.timedelta(days=rnd.randint(0, 3)),
                    "cidades": rnd.choice(CITIES), "local": rnd.choice(PLACES),
                    "veiculo": rnd.choice(VEHICLES), "motivo": rnd.choice(REASONS),
                    "motorista": rnd.choice(takers)["nome"][:50] if rnd.random() < 0.7 else None,
                    "participantes": ", ".join(rnd.choice(takers)["nome"] for _ in range(rnd.randint(1, 3))),
                    "obs": "SEM INTERCORRÊNCIAS." if rnd.random() < 0.5 else None,
                    "_id": len(trips) + 1}
            trips.append(trip)

    for year in range(2019, today.year + 1):
        count = 10 if year < today.year else 14
        process_no = 0
        for seq in range(1, count + 1):
            purpose = rnd.choice([p for p in purposes if p["ativo"] == "S"] if year >= 2023 else purposes)
            process_no += rnd.randint(1, 4)
            if year < today.year:
                status = "F" if seq % 7 else "S"
                opened = dt.date(year, 1, 10) + dt.timedelta(days=(seq - 1) * 30 + rnd.randint(0, 10))
            else:
                # This year: open advances around the reference date (overdue, due within
                # the alert's 5 days, due later), a few closed, one request without commitment.
                status = ["A", "A", "A", "A", "A", "A", "A", "F", "F", "F", "F", "S", "A", "F"][seq - 1]
                opened = dt.date(year, 1, 5) + dt.timedelta(days=(seq - 1) * 20)
            value = float(rnd.choice([300, 500, 800, 1000, 1200, 1500, 2000, 2500, 3000]))
            adv = {"solicitacao": year * 1000000 + seq * 3 + rnd.randint(0, 2),
                   "empenho": 0 if status == "S" else rnd.randint(100, 9999),
                   "processo": process_no, "idorgao": rnd.choice(DEPARTMENTS)[0],
                   "idexecutor": rnd.choice(executors[:-1])["re"], "idtomador": rnd.choice(takers)["re"],
                   "idfinalidade": purpose["id"], "abertura": opened, "retirada": None, "fechar_em": None,
                   "fechamento": None, "datadev": None, "anulado": "N", "status": status, "ano": year,
                   "op": "0", "devolucao": 0.0, "valor": value,
                   "web": 0 if status == "S" else 1 if year < today.year else seq % 2}
            if status != "S":
                adv["retirada"] = opened + dt.timedelta(days=rnd.randint(1, 5))
                adv["fechar_em"] = adv["retirada"] + dt.timedelta(days=purpose["prazo"])
                adv["op"] = str(rnd.randint(1, 9999))
            if status == "A" and year == today.year:
                offset = [-40, -12, -1, 0, 5, 3, 6, None, None, None, None, None, 25][seq - 1]
                adv["fechar_em"] = today + dt.timedelta(days=offset)
                adv["retirada"] = min(adv["fechar_em"] - dt.timedelta(days=purpose["prazo"]), today)
                adv["abertura"] = adv["retirada"] - dt.timedelta(days=3)
                if seq == 6:
                    adv["anulado"] = "S"   # annulled: never in the alert
            advances.append((adv, purpose))
        processes.append({"ano": year, "sequencia": process_no})

    # An advance of last year that was never closed: overdue for months.
    last = next(a for a, _ in advances if a["ano"] == today.year - 1 and a["status"] == "F")
    last["status"], last["web"] = "A", 1

    for adv, purpose in advances:
        if adv["status"] == "S":
            continue
        if purpose["planilha"] == "S":
            add_trips(adv)
        if adv["status"] == "F":
            spent = add_documents(adv, rnd.randint(2, 6), adv["valor"] * rnd.uniform(0.85, 1.03))
            adv["fechamento"] = adv["fechar_em"] - dt.timedelta(days=rnd.randint(0, 10))
            adv["devolucao"] = round(adv["valor"] - spent, 2)
            if adv["devolucao"] > 0:
                adv["datadev"] = adv["fechamento"]
        else:
            add_documents(adv, rnd.randint(0, 3), adv["valor"] * 0.5)

    missing = set(DOC_TYPES) - doc_types_seen
    assert not missing, f"document types without a sample: {missing}"

    w.comment("Advances")
    for adv, _ in advances:
        w.insert("adiantamento", adv)
        if webservice is not None and adv["web"] == 1:
            webservice.write(webservice_body(adv) + "\n")
    w.comment("Trips (numbered 1, 2, 3... by the database in this order)")
    for trip in trips:
        w.insert("viagem", {k: v for k, v in trip.items() if not k.startswith("_")})
    w.comment("Expense documents")
    for doc in documents:
        w.insert("prestcontas", doc)
    w.comment("Process numbering")
    for p in processes:
        w.insert("processo", p)

    w.comment("Holidays")
    for year in (today.year, today.year + 1):
        for mmdd, desc in HOLIDAYS:
            w.insert("feriados", {"fe_data": dt.date.fromisoformat(f"{year}-{mmdd}"), "fe_descricao": desc})
    w.comment("Barcode settings")
    w.insert("codbarra", {"cb_registro": "001", "cb_descricao": "GUIA DE ARRECADAÇÃO MUNICIPAL",
                          "cb_bloqueio": "N", "cb_juros": "0,033", "cb_banco": "001", "cb_excessao": "",
                          "cb_posicao": "20-23", "cb_tipojuros": 1, "cb_ativo": "S",
                          "cb_recado": "PAGÁVEL EM QUALQUER AGÊNCIA ATÉ O VENCIMENTO"})
    w.insert("codbarra", {"cb_registro": "002", "cb_descricao": "CONTA DE ÁGUA - SAAE",
                          "cb_bloqueio": "S", "cb_juros": "0", "cb_banco": "104", "cb_excessao": "0000",
                          "cb_posicao": "16-19", "cb_tipojuros": 0, "cb_ativo": "N", "cb_recado": ""})


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--today", type=dt.date.fromisoformat, default=dt.date.today(),
                        help="reference date yyyy-mm-dd for the due dates (default: today)")
    parser.add_argument("-o", "--output", help="file to write (default: standard output)")
    parser.add_argument("--webservice", help="file for the commitments the demo web service holds "
                                             "(one insert body a line)")
    args = parser.parse_args()
    ws = open(args.webservice, "w", encoding="utf-8", newline="\n") if args.webservice else None
    try:
        if args.output:
            with open(args.output, "w", encoding="utf-8", newline="\n") as f:
                generate(f, args.today, ws)
        else:
            sys.stdout.reconfigure(encoding="utf-8")
            generate(sys.stdout, args.today, ws)
    finally:
        if ws:
            ws.close()


if __name__ == "__main__":
    main()
