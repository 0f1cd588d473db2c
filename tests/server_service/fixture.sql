-- A small database in the schema's convention: keys the database assigns, a key the user
-- types (WITHOUT ROWID), every column type the drivers map, a table without a primary key,
-- a generated column and a view.
CREATE TABLE doc (
    id        INTEGER PRIMARY KEY AUTOINCREMENT,
    numero    VARCHAR(5) NOT NULL,
    obs       TEXT,
    valor     DOUBLE PRECISION NOT NULL,
    datadoc   DATE,
    criado    TIMESTAMP,
    dobro     DOUBLE PRECISION GENERATED ALWAYS AS (valor * 2) VIRTUAL
);
CREATE TABLE orgao (
    id     INTEGER NOT NULL PRIMARY KEY,
    orgao  VARCHAR(150) NOT NULL
) WITHOUT ROWID;
CREATE TABLE solto (
    a  INTEGER,
    b  VARCHAR(10)
);
CREATE VIEW viewDoc AS SELECT id, numero FROM doc WHERE valor > 0;
INSERT INTO orgao (id, orgao) VALUES (1, 'GABINETE'), (2, 'SAÚDE');
INSERT INTO solto (a, b) VALUES (1, 'um'), (2, 'dois');
