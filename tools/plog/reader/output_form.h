// The output forms of the reading commands, as -o names them; one writer
// each (record_output.h).
#pragma once

namespace plog {

enum class output_form { short_form, cat, json, json_pretty };

// The name of a form as -o takes it.
const char* output_form_name(output_form form);

// Reads a form's name; false when it names none.
bool read_output_form(const char* name, output_form* form);

// Whether this build writes JSON (its JSON library is optional).
bool json_supported();

}  // namespace plog
