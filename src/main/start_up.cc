// Start-up. See main/start_up.h.
#include "main/start_up.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>

#include "lang/lang.h"
#include "run/config.h"
#include "run/install_dirs.h"
#include "run/lists.h"
#include "run/settings.h"
#include "stats/text.h"

// Reads "uk-corvalist.conf" from the current directory, else from the
// configuration directory chosen at build time; at most one of the two.
void read_default_config() {
    static const char local_name[] = "uk-corvalist.conf";
    char path[256];
    std::snprintf(path, sizeof path, "%s/uk-corvalist.conf", config_dir);
    if (access(local_name, F_OK) == 0)
        read_config(local_name);
    else if (access(path, F_OK) == 0)
        read_config(path);
}

void complete_settings(bool lookup_only) {
    settings_rec& s = settings;
    if (s.DefaultIndex) append_nlist("index.", &s.IndexAlias);
    if (s.PageType == nullptr) {
        if (s.LogType == log_ftp) {
            append_nlist("txt", &s.PageType);
        } else {
            append_nlist("htm*", &s.PageType);
            append_nlist("cgi", &s.PageType);
            if (list_match(s.PageType, s.HTMLExtension) == nullptr)
                append_nlist(s.HTMLExtension, &s.PageType);
        }
    }
    if (s.TopCountries > static_cast<int>(country_rows)) s.TopCountries = country_rows;
    if (s.GraphLines >= 21) s.GraphLines = 20;
    if (s.GraphMonths < 12) s.GraphMonths = 12;
    if (s.GraphMonths > 72) s.GraphMonths = 72;
    if (s.IndexMonths < 12) s.IndexMonths = 12;
    if (s.IndexMonths > 120) s.IndexMonths = 120;
    if (s.LogType == log_ftp) {
        s.TopEntry = s.TopExit = s.TopSearch = 0;
    } else if (s.SearchEngine == nullptr) {
        add_default_search_engines();
    }
    // A host name has at most 127 dots: any depth above that groups by the
    // whole name, and no depth can overflow the label count.
    if (s.GroupDomains > 255) s.GroupDomains = 255;
    const int url_rows = s.TopURLs > s.TopKURLs ? s.TopURLs : s.TopKURLs;
    if (s.TopEntry > url_rows) s.TopEntry = url_rows;
    if (s.TopExit > url_rows) s.TopExit = url_rows;
    if (s.CacheTTL <= 0) s.CacheTTL = 1;
    if (s.CacheTTL > 100) s.CacheTTL = 100;
    if (lookup_only && s.DNSChildren == 0) s.DNSChildren = 5;
    if (s.DNSChildren > 100) s.DNSChildren = 100;
    if (s.HostName == nullptr) {
        static utsname machine;
        s.HostName = uname(&machine) == 0 && machine.nodename[0] != '\0' ? machine.nodename : "localhost";
    }
}
