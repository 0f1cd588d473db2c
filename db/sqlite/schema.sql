-- Schema of the municipal cash-advance database, SQLite flavour.
-- Column types follow the shared convention so that the SQLite and the Firebird drivers
-- report the same field definitions: INTEGER, VARCHAR(n), TEXT (long text),
-- DOUBLE PRECISION, DATE (stored as 'yyyy-mm-dd'), TIMESTAMP.
-- A key the database assigns is INTEGER PRIMARY KEY AUTOINCREMENT; a key the user types
-- (orgao.id, adiantamento.solicitacao) is a plain INTEGER primary key of a WITHOUT ROWID
-- table, so that SQLite does not quietly number a row whose key was left out.
-- Relations between the tables are checked by the data server when the client writes
-- (conditions of its change lists), not declared here. A registration number (re)
-- belongs to one person of its register.

-- Client tables ------------------------------------------------------------------------

-- Expense authorisers.
CREATE TABLE executor (
    id      INTEGER PRIMARY KEY AUTOINCREMENT,
    re      INTEGER NOT NULL,
    nome    VARCHAR(200) NOT NULL,
    rg      VARCHAR(20),
    cpf     VARCHAR(11) NOT NULL,
    funcao  VARCHAR(200) NOT NULL,
    ativo   VARCHAR(1) NOT NULL
);
CREATE UNIQUE INDEX executor_re ON executor (re);

-- Persons responsible for the expenses.
CREATE TABLE tomador (
    id      INTEGER PRIMARY KEY AUTOINCREMENT,
    re      INTEGER NOT NULL,
    nome    VARCHAR(200) NOT NULL,
    rg      VARCHAR(20),
    cpf     VARCHAR(11) NOT NULL,
    funcao  VARCHAR(200) NOT NULL,
    ativo   VARCHAR(1) NOT NULL
);
CREATE UNIQUE INDEX tomador_re ON tomador (re);

-- Municipal departments; the number is typed by the user.
CREATE TABLE orgao (
    id      INTEGER NOT NULL PRIMARY KEY,
    orgao   VARCHAR(150) NOT NULL
) WITHOUT ROWID;

-- Advance types (purposes).
CREATE TABLE finalidade (
    id         INTEGER PRIMARY KEY AUTOINCREMENT,
    tipo       VARCHAR(150) NOT NULL,
    elemento   VARCHAR(15) NOT NULL,
    lei        TEXT NOT NULL,
    materiais  TEXT NOT NULL,
    prazo      INTEGER NOT NULL,
    ativo      VARCHAR(1) NOT NULL,
    planilha   VARCHAR(1) NOT NULL
);

-- Cash advances, one row per request number (yyyy followed by a 6-digit sequence).
CREATE TABLE adiantamento (
    solicitacao   INTEGER NOT NULL PRIMARY KEY,
    empenho       INTEGER NOT NULL,
    processo      INTEGER NOT NULL,
    idorgao       INTEGER NOT NULL,
    idexecutor    INTEGER NOT NULL,
    idtomador     INTEGER NOT NULL,
    idfinalidade  INTEGER NOT NULL,
    abertura      DATE,
    retirada      DATE,
    fechar_em     DATE,
    fechamento    DATE,
    datadev       DATE,
    anulado       VARCHAR(1) NOT NULL,
    status        VARCHAR(1) NOT NULL,
    ano           INTEGER,
    op            VARCHAR(10),
    devolucao     DOUBLE PRECISION NOT NULL,
    valor         DOUBLE PRECISION NOT NULL,
    web           INTEGER NOT NULL
) WITHOUT ROWID;

-- Expense documents of an advance; idviagem is 0 for a document on no trip.
CREATE TABLE prestcontas (
    id             INTEGER PRIMARY KEY AUTOINCREMENT,
    idsolicitacao  INTEGER NOT NULL,
    datadoc        DATE NOT NULL,
    numerodoc      VARCHAR(20) NOT NULL,
    tipodoc        VARCHAR(5) NOT NULL,
    razaosocial    VARCHAR(100) NOT NULL,
    barras         VARCHAR(44),
    valordoc       DOUBLE PRECISION NOT NULL,
    idviagem       INTEGER NOT NULL,
    valorissqn     DOUBLE PRECISION NOT NULL
);

-- Process numbering, one row per year (unique, so that two workstations drawing the
-- first number of a year at the same moment cannot create two counters).
CREATE TABLE processo (
    id         INTEGER PRIMARY KEY AUTOINCREMENT,
    ano        INTEGER NOT NULL,
    sequencia  INTEGER NOT NULL,
    CONSTRAINT processo_ano UNIQUE (ano)
);

-- Trips of an advance.
CREATE TABLE viagem (
    id             INTEGER PRIMARY KEY AUTOINCREMENT,
    idsolicitacao  INTEGER NOT NULL,
    dtsaida        DATE NOT NULL,
    dtchegada      DATE NOT NULL,
    cidades        VARCHAR(200) NOT NULL,
    local          TEXT NOT NULL,
    veiculo        VARCHAR(100) NOT NULL,
    motivo         TEXT NOT NULL,
    motorista      VARCHAR(50),
    participantes  TEXT NOT NULL,
    obs            TEXT
);

-- Server tables (named events) -----------------------------------------------------------

-- Holidays.
CREATE TABLE feriados (
    fe_id         INTEGER PRIMARY KEY AUTOINCREMENT,
    fe_data       DATE,
    fe_descricao  VARCHAR(100)
);

-- Users of the modules that share this database; us_pass holds an Argon2id hash string.
CREATE TABLE usuarios (
    us_id     INTEGER PRIMARY KEY AUTOINCREMENT,
    us_nome   VARCHAR(100),
    us_user   VARCHAR(50),
    us_pass   VARCHAR(255),
    us_ativo  VARCHAR(1)
);

-- Barcode settings.
CREATE TABLE codbarra (
    cb_id         INTEGER PRIMARY KEY AUTOINCREMENT,
    cb_registro   VARCHAR(50),
    cb_descricao  VARCHAR(100),
    cb_bloqueio   VARCHAR(50),
    cb_juros      VARCHAR(50),
    cb_banco      VARCHAR(50),
    cb_excessao   VARCHAR(50),
    cb_posicao    VARCHAR(50),
    cb_tipojuros  INTEGER,
    cb_ativo      VARCHAR(1),
    cb_recado     VARCHAR(255)
);

-- Access rights of a user (AC_USUARIO = usuarios.us_id) for a module. The rights are
-- letters; only the read right "R" means something to the server.
CREATE TABLE acesso (
    ac_id       INTEGER PRIMARY KEY AUTOINCREMENT,
    AC_USUARIO  INTEGER,
    ac_modulo   VARCHAR(50),
    ac_create   VARCHAR(10),
    ac_read     VARCHAR(10),
    ac_update   VARCHAR(10),
    ac_delete   VARCHAR(10)
);

-- Overdue alert -------------------------------------------------------------------------

-- The open advances (status 'A', not annulled) whose expense report is overdue or falls
-- due within the next 5 days: fechar_em on or before today + 5 (local date). Advances
-- without a due date are not listed.
CREATE VIEW viewAviso AS
SELECT solicitacao, idtomador, idfinalidade, fechar_em
  FROM adiantamento
 WHERE status = 'A'
   AND anulado = 'N'
   AND fechar_em IS NOT NULL
   AND fechar_em <= date('now', 'localtime', '+5 days');
