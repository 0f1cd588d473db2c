# shellcheck shell=bash
# Sourced by the Firebird scripts: takes every FB_TEST_* default from
# scripts/test-servers/firebird.env unless the environment already sets it.
fb_load_settings() {
    local file key value
    file="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/test-servers/firebird.env"
    [ -r "$file" ] || { echo "firebird: settings file $file is missing" >&2; return 1; }
    while IFS= read -r line; do
        [[ $line =~ ^(FB_TEST_[A-Z_]+)=(.*)$ ]] || continue
        key=${BASH_REMATCH[1]}
        value=${BASH_REMATCH[2]}
        [ -n "${!key+x}" ] || printf -v "$key" '%s' "$value"
    done <"$file"
}
