// The output forms of the reading commands, as -o names them; one writer
// each (record_output.h).
#pragma once

namespace plog {

// short-iso and short-precise are the short form with its time in ISO 8601
// with the UTC offset, or with microseconds, as journalctl's forms of those
// names.
enum class output_form { short_form, short_iso, short_precise, cat, json, json_pretty };

// Whether `form` is one of the short (human) forms.
inline bool is_short_form(output_form form) {
    return form == output_form::short_form || form == output_form::short_iso ||
           form == output_form::short_precise;
}

// The name of a form as -o takes it.
const char* output_form_name(output_form form);

// Reads a form's name; false when it names none.
bool read_output_form(const char* name, output_form* form);

// Whether this build writes JSON (its JSON library is optional).
bool json_supported();

}  // namespace plog
