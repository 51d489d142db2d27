// Start-up: the default configuration file, and the completion of the
// settings once the configuration and the options are read: the defaults
// that depend on other settings, and the clamps that keep every value in
// the range the rest of the program relies on. The only writer of the
// settings after the configuration reader; nothing writes them once the
// log's passes begin.
#pragma once

// Reads "uk-corvalist.conf" from the current directory, else from the
// configuration directory chosen at build time; at most one of the two.
void read_default_config();

// Completes and clamps the settings: IndexAlias "index.", the PageType and
// SearchEngine defaults, the default HostName (the machine's node name, or
// "localhost"), TopCountries, GraphLines, GraphMonths, IndexMonths, TopEntry,
// TopExit, TopSearch, GroupDomains, CacheTTL and DNSChildren (5 resolver
// children in resolver-only mode when none are set, at most 100).
void complete_settings(bool lookup_only = false);
