#include "reading_options.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include "paths.h"
#include "record_output.h"
#include "time_zone.h"

namespace plog {
namespace {

constexpr int EXIT_USAGE = 2;

int usage(const char* command, const char* problem, const char* detail = "") {
    fprintf(stderr, "plog: %s: %s%s\n(see plog --help)\n", command, problem, detail);
    return EXIT_USAGE;
}

struct option_name {
    const char* name;
    option_flag flag;
    bool takes_value;
};

const option_name OPTIONS[] = {
    {"--root", OPT_ROOT, true},   {"--module", OPT_MODULE, true}, {"--file", OPT_FILE, true},
    {"--since", OPT_SINCE, true}, {"--until", OPT_UNTIL, true},   {"--grep", OPT_GREP, true},
    {"--json", OPT_JSON, false},  {"-o", OPT_OUTPUT, true},       {"--timezone", OPT_TIMEZONE, true},
};

}  // namespace

int parse_reading_options(const char* command, const std::vector<const char*>& args,
                          unsigned allowed, reading_options* options) {
    options->root = korvane::log_root_path();
    const char* since_text = nullptr;
    const char* until_text = nullptr;
    for (size_t i = 0; i < args.size(); ++i) {
        const option_name* option = nullptr;
        for (const option_name& o : OPTIONS) {
            if (strcmp(args[i], o.name) == 0 && (allowed & o.flag)) option = &o;
        }
        if (!option) return usage(command, "unknown argument ", args[i]);
        const char* value = nullptr;
        if (option->takes_value) {
            if (i + 1 >= args.size()) return usage(command, option->name, " needs a value");
            value = args[++i];
        }
        switch (option->flag) {
            case OPT_ROOT: options->root = value; break;
            case OPT_MODULE: options->modules.emplace_back(value); break;
            case OPT_FILE: options->file_prefix = value; break;
            case OPT_GREP: options->grep = value; break;
            case OPT_JSON: options->json = true; break;
            case OPT_OUTPUT: options->output = value; break;
            case OPT_TIMEZONE: options->time_zone = value; break;
            case OPT_SINCE: since_text = value; break;
            case OPT_UNTIL: until_text = value; break;
        }
    }
    // Times are the store's wall clock: read them in its zone, "now" too.
    if (!options->time_zone.empty() && !use_time_zone(options->time_zone.c_str())) {
        return usage(command, "unknown time zone ", options->time_zone.c_str());
    }
    local_seconds now = to_local_seconds(time(nullptr));
    for (bool since : {true, false}) {
        const char* text = since ? since_text : until_text;
        if (!text) continue;
        local_seconds* t = since ? &options->since : &options->until;
        if (!read_time_argument(text, now, t)) {
            return usage(command, "a time is YYYY-MM-DD, \"YYYY-MM-DD HH:MM:SS\" or "
                                  "-30s, -10m, -2h, -1d, not ", text);
        }
        (since ? options->has_since : options->has_until) = true;
    }
    if ((allowed & OPT_OUTPUT) && options->output.empty()) {
        return usage(command, "-o FILE is needed (-o - for standard output)");
    }
    if (options->json && !json_supported()) {
        return usage(command, "--json is not part of this build of plog");
    }
    return 0;
}

}  // namespace plog
