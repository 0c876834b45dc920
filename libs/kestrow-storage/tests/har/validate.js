// Checks a HAR file against the HAR 1.2 schema; exit code 0 when valid.
'use strict';
const fs = require('fs');
const validate = require('har-validator');

const file = process.argv[2];
let data;
try {
  data = JSON.parse(fs.readFileSync(file, 'utf8'));
} catch (err) {
  console.error(`not JSON: ${err.message}`);
  process.exit(2);
}
validate.har(data)
  .then(() => {
    console.log('valid');
    process.exit(0);
  })
  .catch((err) => {
    console.error(JSON.stringify(err.errors || err.message, null, 2));
    process.exit(1);
  });
