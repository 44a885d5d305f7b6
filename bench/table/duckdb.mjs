// The table job in DuckDB, for the table bench: every column of the orders
// table and the formula's value, bad cells NULL (TRY_CAST), written as CSV.
// usage: node duckdb.mjs IN.csv OUT.csv THREADS; prints the query's seconds.
import { DuckDBInstance } from '@duckdb/node-api';

const [input, output, threads] = process.argv.slice(2);
const instance = await DuckDBInstance.create(':memory:', { threads: String(threads) });
const connection = await instance.connect();
const n = (c) => `TRY_CAST(${c} AS DOUBLE)`;
const start = process.hrtime.bigint();
await connection.run(
  `COPY (SELECT *, ${n('P')}*${n('Q')}*(1+${n('T')})*(1-${n('D')}) AS result
         FROM read_csv('${input}', delim = ',', quote = '"', escape = '"', header = true, all_varchar = true))
   TO '${output}' (HEADER, DELIMITER ',')`);
console.log((Number(process.hrtime.bigint() - start) / 1e9).toFixed(3));
