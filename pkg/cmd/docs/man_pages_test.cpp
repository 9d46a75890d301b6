#include "pkg/cmd/docs/man_pages.hpp"

#include "pkg/cmd/cmd.hpp"
#include "pkg/genericclioptions/config_flags.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace kelp::cmd::docs {
namespace {

TEST(RoffEscapeTest, KeepsTextFromBeingRead_AsRequestsOrEscapes) {
  const struct {
    const char* name;
    const char* text;
    const char* want;
  } cases[] = {
      {"plain", "list kelp", "list kelp"},
      {"minus signs", "--kelp-name", "\\-\\-kelp\\-name"},
      {"backslash", "a\\nb", "a\\enb"},
      {"leading period", ".kube/config", "\\&.kube/config"},
      {"leading quote on a later line", "one\n'two\n.three", "one\n\\&'two\n\\&.three"},
      {"period inside a line", "a. b", "a. b"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RoffEscape(c.text), c.want);
  }
}

class ManPagesTest : public ::testing::Test {
 protected:
  ManPagesTest()
      : m_command(NewKelpCtlCommand(genericclioptions::NewConfigFlags(true), {&m_in, &m_out, &m_err})),
        m_pages(ManPages(m_command->App(), {"2027-01-04", "1.2.3"})) {}

  const std::string& Page(const std::string& name) const {
    const auto it = std::ranges::find(m_pages, name, &ManPage::FileName);
    EXPECT_NE(it, m_pages.end()) << name;
    static const std::string kNone;
    return it == m_pages.end() ? kNone : it->Text;
  }

  std::istringstream m_in;
  std::ostringstream m_out;
  std::ostringstream m_err;
  std::unique_ptr<KelpctlCommand> m_command;
  std::vector<ManPage> m_pages;
};

TEST_F(ManPagesTest, OnePagePerCommandButHelp) {
  std::vector<std::string> names;
  for (const ManPage& page : m_pages) names.push_back(page.FileName);
  std::ranges::sort(names);
  const std::vector<std::string> want = {
      "kelpctl-addon-disable.1", "kelpctl-addon-enable.1",    "kelpctl-addon-list.1",     "kelpctl-addon.1",
      "kelpctl-cluster-clean.1", "kelpctl-cluster-setup.1",   "kelpctl-cluster-validate.1",
      "kelpctl-cluster.1",       "kelpctl-completion.1",      "kelpctl-config.1",         "kelpctl-create.1",
      "kelpctl-delete.1",        "kelpctl-describe.1",        "kelpctl-list.1",           "kelpctl-update.1",
      "kelpctl-version.1",       "kelpctl.1",
  };
  EXPECT_EQ(names, want);
}

TEST_F(ManPagesTest, PagesHoldWhatHelpShows) {
  const struct {
    const char* page;
    std::vector<std::string> parts;
  } cases[] = {
      {"kelpctl-delete.1",
       {".TH \"KELPCTL\\-DELETE\" \"1\" \"2027-01-04\" \"kelpctl 1.2.3\" \"kelpctl Manual\"\n",
        ".SH NAME\nkelpctl\\-delete \\- delete kelp\n",
        ".SH OPTIONS\n.TP\n\\fB\\-f\\fR, \\fB\\-\\-force\\fR\nenforce to delete kelp\n",
        // Global flags, each with its value.
        ".SH OPTIONS INHERITED FROM PARENT COMMANDS\n.TP\n\\fB\\-\\-access\\-key\\-id\\fR \\fIstring\\fR\naccess id\n",
        ".TP\n.I ~/.kelp/config\n", ".TP\n.B KELPCTL_SERVICE_DOMAIN\n",
        ".SH SEE ALSO\n.BR kelpctl (1),\n.BR kubectl (1)\n"}},
      // A group lists its commands and links to their pages; its own
      // --kubeconfig shadows the global one.
      {"kelpctl-cluster.1",
       {".SH SYNOPSIS\n.nf\nkelpctl cluster [command]\n.fi\n", ".TP\n.B setup\n",
        ".SH SEE ALSO\n.BR kelpctl (1),\n.BR kelpctl\\-cluster\\-setup (1),\n"
        ".BR kelpctl\\-cluster\\-clean (1),\n.BR kelpctl\\-cluster\\-validate (1),\n.BR kubectl (1)\n"}},
      // Examples keep their lines and indentation.
      {"kelpctl-config.1",
       {".SH NAME\nkelpctl\\-config \\- default print kelp config, support args set\\-context\n",
        ".SH EXAMPLES\n.PP\n.nf\n  # print default kelp config\n  kelp config\n  \n"}},
      {"kelpctl.1", {".SH SYNOPSIS\n.nf\nkelpctl [flags]\nkelpctl [command]\n.fi\n", "kubectl kelp"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    const std::string& text = Page(c.page);
    for (const std::string& part : c.parts) EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }
  // The cluster page shows its own --kubeconfig only.
  const std::string& cluster = Page("kelpctl-cluster.1");
  EXPECT_EQ(cluster.find("kubeconfig use to register"), std::string::npos) << cluster;
}

}  // namespace
}  // namespace kelp::cmd::docs
