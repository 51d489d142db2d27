// Report kinds. See report/report_kinds.h.
#include "report/report_kinds.h"

#include "lang/lang.h"

namespace {

using S = settings_rec;
using M = month_totals_rec;

// View-all rule for URLs, one dash group per column of shape_url (hits, kilobytes, URL), each
// group separated by two spaces; the trailing "\n\n" leaves a blank line before the entries.
constexpr char rule_url[] = "----------------  ----------------  --------------------\n\n";
// Rule for sites and user names: five groups to match shape_wide's hits, files, kilobytes, visits
// and name columns.
constexpr char rule_wide[] =
    "----------------  ----------------  ----------------  ----------------  --------------------\n\n";
// Referrers' two-group rule (hits, name); its name group is twenty dashes wide, two fewer than
// rule_narrow's.
constexpr char rule_referrer[] = "----------------  --------------------\n\n";
// Shared by search strings and agents, the other shape_narrow kinds; the wider last group is their
// name column.
constexpr char rule_narrow[] = "----------------  ----------------------\n\n";

}  // namespace

// In the order the monthly page writes the kinds.
const report_kind report_kinds[report_kind_count] = {
    {kind_urls, "u_array", &con_nomem_urls, "TOPURLS", "url", shape_url, names_url, &top_urls, &lbl_url, &lbl_url,
     &all_urls, rule_url, &S::TopURLs, &S::TopKURLs, &S::AllURLs, &S::DumpURLs, nullptr, &M::total_urls, false, true},
    {kind_sites, "h_array", &con_nomem_sites, "TOPSITES", "site", shape_wide, names_text, &top_sites, &lbl_hostname,
     &lbl_sites, &all_sites, rule_wide, &S::TopSites, &S::TopKSites, &S::AllSites, &S::DumpSites, &S::HideAllSites,
     &M::total_sites, false, true},
    {kind_referrers, "r_array", &con_nomem_referrers, "TOPREFS", "ref", shape_narrow, names_referrer,
     &top_referrers, &lbl_referrer, &lbl_referrer, &all_referrers, rule_referrer, &S::TopReferrers, nullptr,
     &S::AllReferrers, &S::DumpReferrers, nullptr, &M::total_referrers, true, true},
    {kind_search, "s_array", &con_nomem_search, "TOPSEARCH", "search", shape_narrow, names_text, &top_search,
     &lbl_search, &lbl_search, &all_search, rule_narrow, &S::TopSearch, nullptr, &S::AllSearchStr,
     &S::DumpSearchStr, nullptr, nullptr, false, false},
    {kind_users, "i_array", &con_nomem_users, "TOPUSERS", "user", shape_wide, names_text, &top_users, &lbl_username,
     &lbl_username, &all_users, rule_wide, &S::TopUsers, nullptr, &S::AllUsers, &S::DumpUsers, nullptr,
     &M::total_users, false, true},
    {kind_agents, "a_array", &con_nomem_agents, "TOPAGENTS", "agent", shape_narrow, names_text, &top_agents,
     &lbl_agent, &lbl_agent, &all_agents, rule_narrow, &S::TopAgents, nullptr, &S::AllAgents, &S::DumpAgents,
     nullptr, &M::total_agents, true, true},
};
