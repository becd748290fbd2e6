// Validates a CycloneDX 1.5 JSON document against the schema with the
// CycloneDX project's own library. Usage: node validate.js MODULES_DIR FILE
// Prints "valid" and exits 0, or prints the schema's findings and exits 1.
'use strict';
const path = require('path');
const fs = require('fs');
const [modules, file] = process.argv.slice(2);
const { Spec, Validation } = require(path.join(modules, '@cyclonedx/cyclonedx-library'));

new Validation.JsonStrictValidator(Spec.Version.v1dot5)
  .validate(fs.readFileSync(file, 'utf8'))
  .then((errors) => {
    if (errors === null) {
      console.log('valid');
      return;
    }
    console.log(JSON.stringify(errors, null, 1));
    process.exitCode = 1;
  })
  .catch((error) => {
    console.log(String(error));
    process.exitCode = 2;
  });
