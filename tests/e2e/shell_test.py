"""The command shell and the config command, end to end: exact output and
exit codes of the built binary."""

import os
import random
import resource
import shutil
import signal
import stat
import subprocess
import time
import unittest

from kelpctl_run import KELPCTL, KelpctlHome, context_yaml, limit_file_size

STARTER = (
    "kind: kelp\n"
    "contexts:\n"
    "    - name: 'default #必填'\n"
    "      kelp-name: 'default-kelp-name #选填，不建议填，自动生成保证唯一性'\n"
    "      region-id: 'default-zz-lakeside #必填'\n"
    "      network-type: 'default-network-type #选填'\n"
    "      access-key-id: 'default-ak-id #必填'\n"
    "      access-key-secret: 'default-ak-secret #必填'\n"
    "      vswitch-id: 'default-vsw #必填，可填多个'\n"
    "      security-group-id: 'default-sg #必填'\n"
    "      resource-group-id: 'default-rg #选填'\n"
    "      kubeconfig: 'default-kube-path #必填，kelp 接入集群所需的 kubeconfig 文件路径，完成集群配置后生成，一般为这个路径\n"
    "        ~/.kelp/kubeconfig'\n"
    "      taints:\n"
    "        - key: 'default-taint-key #(选填)'\n"
    "          value: defualt-taint-value\n"
    "          effect: NoSchedule\n"
    "      tags:\n"
    "        - key: 'default-tag-key #(选填)'\n"
    "          value: default-tag-value\n"
    "current-context: default\n"
    "\n")


# compadd, _files and compdef exist only inside zsh's completion system;
# these stand-ins show what the script hands them: each candidate as
# <value>, and the line shown for it as [display] where that differs.
ZSH_STUBS = ('compadd() { local -a d_; while [[ $1 != -- ]]; do [[ $1 == -d ]] && { d_=("${(@P)2}"); shift; }; '
             'shift; done; shift; local i; for i in {1..$#}; do print -r -- "<${@[i]}>"; '
             '[[ -n ${d_[i]} && ${d_[i]} != ${@[i]} ]] && print -r -- "[${d_[i]}]"; done; }; '
             '_files() { print files; }; compdef() { print "compdef $*"; }; ')


class ShellTest(unittest.TestCase):
    def setUp(self):
        self.home = KelpctlHome()
        self.addCleanup(self.home.close)

    def test_root_without_arguments_prints_help(self):
        result = self.home.run()
        self.assertEqual(result.code, 0, result)
        self.assertEqual(result.err, "")
        self.assertTrue(result.out.startswith("Usage:\n  kelpctl [flags]\n  kelpctl [command]\n\nAvailable Commands:\n"),
                        result.out)
        names = [line.split()[0] for line in result.out.split("Available Commands:\n")[1].split("\n\n")[0].splitlines()]
        self.assertEqual(names[:9], ["create", "update", "list", "delete", "describe", "cluster", "config", "addon",
                                     "version"])
        self.assertIn("      --dry                        whether to dry run cmd\n", result.out)
        self.assertTrue(result.out.endswith('\n\nUse "kelpctl [command] --help" for more information about a command.\n'))
        self.assertEqual(self.home.run("--help").out, result.out)
        self.assertEqual(self.home.run("help").out, result.out)

    def test_command_help_shows_description_usage_and_global_flags(self):
        result = self.home.run("config", "-h")
        self.assertEqual(result.code, 0, result)
        self.assertTrue(result.out.startswith(
            "default print kelp config, support args set-context\n\n"
            "Usage:\n  kelpctl config [flags]\n\n"
            "Examples:\n"
            "  # print default kelp config\n  kelp config\n  \n"
            "  # print kelp config context\n  kelp config context\n  \n"
            "  # switch kelp config context\n  kelp config set-context context1\n\n"
            "Flags:\n  -h, --help   help for config\n\nGlobal Flags:\n"), result.out)
        self.assertEqual(self.home.run("help", "config").out, result.out)
        # The topic is the command the words name; options and the words after
        # the command are not part of it, and a secret given is not repeated.
        for words in (["config", "extra"], ["config", "--access-key-secret", "SECRETX"],
                      ["--context", "c", "config"], ["--", "config"]):
            with self.subTest(words=words):
                self.assertEqual(self.home.run("help", *words).out, result.out)
        unknown = self.home.run("help", "bogus", "topic", "--access-key-secret", "SECRETX")
        self.assertEqual((unknown.code, unknown.out), (255, ""), unknown)
        self.assertTrue(unknown.err.startswith('Unknown help topic "bogus topic"\nUsage:\n'), unknown)
        self.assertNotIn("SECRETX", unknown.err)

    def test_bash_completion_takes_candidates_as_they_are(self):
        # Context names come from a file that may not be the user's own:
        # neither completing nor running the completed line may run them.
        marker = os.path.join(self.home.home, "ran")
        self.home.write_config("contexts:\n- name: '$(touch %s)'\n- name: '*'\n- name: a b\n- name: ab\n" % marker)
        script = self.home.run("completion", "bash").out
        cases = [("", ["$(touch %s)" % marker, "*", "a b", "ab"]), ("a", ["a b", "ab"]), ("zz", [])]
        for cur, want in cases:
            with self.subTest(cur=cur):
                # Each candidate as the shell reads it back once inserted:
                # one word, the name itself.
                proc = subprocess.run(
                    [shutil.which("bash"), "-c", script + 'COMP_WORDS=(kelpctl --context "$1"); COMP_CWORD=2; _kelpctl; '
                     'for c in "${COMPREPLY[@]}"; do eval "set -- $c"; printf "<%s>%s\\n" "$1" "$#"; done',
                     "bash", cur],
                    capture_output=True, text=True, env=dict(self.home.env, PATH=os.path.dirname(KELPCTL)),
                    cwd=self.home.home, timeout=60)
                self.assertEqual(proc.stdout, "".join("<%s>1\n" % w for w in want), proc)
                self.assertFalse(os.path.exists(marker))

    @unittest.skipUnless(shutil.which("zsh"), "zsh is not installed")
    def test_zsh_completion_offers_candidates_or_files(self):
        self.home.write_config("contexts:\n- name: '$(touch ran)'\n- name: ab\n")
        script = self.home.run("completion", "zsh").out
        cases = [
            (["--context", ""], ["compdef _kelpctl kelpctl", "<$(touch ran)>", "<ab>"]),
            (["--context", "a"], ["compdef _kelpctl kelpctl", "<ab>"]),
            (["--context", "zz"], ["compdef _kelpctl kelpctl", "files"]),
            # Commands and flags are shown with their help, aligned.
            (["cl"], ["compdef _kelpctl kelpctl", "<cluster>", "[cluster  -- cluster cmd]"]),
            (["list", "--st"], ["compdef _kelpctl kelpctl", "<--status>", "[--status  -- list kelp by status]"]),
            (["co"], ["compdef _kelpctl kelpctl",
                      "<completion>", "[completion  -- print the shell completion script for bash, zsh or fish]",
                      "<config>", "[config      -- default print kelp config, support args set-context]"]),
        ]
        for typed, want in cases:
            with self.subTest(typed=typed):
                proc = subprocess.run(
                    [shutil.which("zsh"), "-f", "-c", ZSH_STUBS + script +
                     'words=(kelpctl "$@"); CURRENT=$#words; _kelpctl', "zsh", *typed],
                    capture_output=True, text=True, env=dict(self.home.env, PATH=os.path.dirname(KELPCTL)),
                    cwd=self.home.home, timeout=60)
                self.assertEqual(proc.stdout.splitlines(), want, proc)
                self.assertFalse(os.path.exists(os.path.join(self.home.home, "ran")))

    @unittest.skipUnless(shutil.which("zsh"), "zsh is not installed")
    def test_zsh_completion_autoloaded_from_fpath_completes_on_the_first_call(self):
        functions = os.path.join(self.home.home, "zsh-functions")
        os.makedirs(functions)
        with open(os.path.join(functions, "_kelpctl"), "w") as f:
            f.write(self.home.run("completion", "zsh").out)
        # Loaded from $fpath, the file's first run must complete at once
        # instead of only registering itself; later calls run the function.
        proc = subprocess.run(
            [shutil.which("zsh"), "-f", "-c", ZSH_STUBS + 'fpath=("$1" $fpath); autoload -Uz _kelpctl; '
             'words=(kelpctl ver); CURRENT=2; _kelpctl; print again; _kelpctl', "zsh", functions],
            capture_output=True, text=True, env=dict(self.home.env, PATH=os.path.dirname(KELPCTL)),
            cwd=self.home.home, timeout=60)
        shown = "[version  -- print kelpcli version]"
        self.assertEqual(proc.stdout.splitlines(), ["<version>", shown, "again", "<version>", shown], proc)

    def test_usage_lines_show_the_positional_argument(self):
        cases = [
            (["delete"], "kelpctl delete ID [flags]"),
            (["describe"], "kelpctl describe ID [flags]"),
            (["update"], "kelpctl update ID [flags]"),
            (["addon", "enable"], "kelpctl addon enable NAME [flags]"),
            (["addon", "disable"], "kelpctl addon disable NAME [flags]"),
            (["completion"], "kelpctl completion SHELL"),
            (["list"], "kelpctl list [flags]"),
            (["cluster", "setup"], "kelpctl cluster setup [flags]"),
        ]
        for words, usage in cases:
            with self.subTest(words=words):
                result = self.home.run(*words, "--help")
                self.assertEqual(result.code, 0, result)
                self.assertIn("\nUsage:\n  %s\n\n" % usage, result.out)

    def test_subcommand_flags_shadow_global_ones(self):
        result = self.home.run("cluster", "setup", "--help")
        self.assertEqual(result.code, 0, result)
        # --kubeconfig appears once, with the cluster command's own help text.
        self.assertEqual(result.out.count("--kubeconfig"), 1, result.out)
        self.assertIn("kubeconfig path", result.out)
        self.assertNotIn("kubeconfig use to register", result.out)

    def test_command_line_errors(self):
        cases = [
            (["get"], 'Error: unknown command "get" for "kelpctl"\n\nDid you mean this?\n\tlist\n\tdescribe\n\n'
                      "Run 'kelpctl --help' for usage.\n"),
            # The words that name a command are matched ignoring case, as
            # close names are.
            (["Ps"], 'Error: unknown command "Ps" for "kelpctl"\n\nDid you mean this?\n\tlist\n\tdescribe\n\n'
                     "Run 'kelpctl --help' for usage.\n"),
            (["lst"], 'Error: unknown command "lst" for "kelpctl"\n\nDid you mean this?\n\tlist\n\n'
                      "Run 'kelpctl --help' for usage.\n"),
            (["frobnicate"], 'Error: unknown command "frobnicate" for "kelpctl"\nRun \'kelpctl --help\' for usage.\n'),
            (["hel"], 'Error: unknown command "hel" for "kelpctl"\nRun \'kelpctl --help\' for usage.\n'),
            # The command is looked up before any option is read.
            (["frobnicate", "--region-id"],
             'Error: unknown command "frobnicate" for "kelpctl"\nRun \'kelpctl --help\' for usage.\n'),
            (["--context", "c", "frobnicate", "--bogus"],
             'Error: unknown command "frobnicate" for "kelpctl"\nRun \'kelpctl --help\' for usage.\n'),
            # An empty word is a word too: the root, not the next command, lacks it.
            (["", "list"], 'Error: unknown command "" for "kelpctl"\n\nDid you mean this?\n'
                           + "".join("\t%s\n" % name for name in ("create", "update", "list", "delete", "describe",
                                                                 "cluster", "config", "addon", "version",
                                                                 "completion"))
                           + "\nRun 'kelpctl --help' for usage.\n"),
        ]
        for args, want in cases:
            with self.subTest(args=args):
                result = self.home.run(*args)
                self.assertEqual(result.code, 255)
                self.assertEqual(result.out, "")
                self.assertEqual(result.err, want)

    def test_grouping_commands_show_their_help_and_refuse_other_words(self):
        cases = [
            ("cluster", "clen", "cluster cmd\n",
             'Error: unknown command "clen" for "kelpctl cluster"\n\nDid you mean this?\n\tclean\n\n'
             "Run 'kelpctl cluster --help' for usage.\n"),
            ("addon", "bogus", "kelp addon\n",
             "Error: unknown command \"bogus\" for \"kelpctl addon\"\nRun 'kelpctl addon --help' for usage.\n"),
        ]
        for group, word, help_start, error in cases:
            with self.subTest(group=group):
                plain = self.home.run(group)
                self.assertEqual(plain.code, 0, plain)
                self.assertTrue(plain.out.startswith(help_start), plain.out)
                result = self.home.run(group, word)
                self.assertEqual((result.code, result.out, result.err), (255, "", error))

    def test_flag_errors_print_the_usage(self):
        cases = [
            (["version", "--bogus"], "Error: unknown flag: --bogus\nUsage:\n  kelpctl version [flags]\n"),
            (["list", "-x"], "Error: unknown shorthand flag: 'x' in -x\nUsage:\n  kelpctl list [flags]\n"),
            (["list", "--region-id"], "Error: flag needs an argument: --region-id\nUsage:\n  kelpctl list [flags]\n"),
            # A value missing at the end is not taken from the arguments.
            (["config", "set-context", "a", "--context"],
             "Error: flag needs an argument: --context\nUsage:\n  kelpctl config [flags]\n"),
            (["config", "default", "--kelpconfig"],
             "Error: flag needs an argument: --kelpconfig\nUsage:\n  kelpctl config [flags]\n"),
            # Words such as "-1" are flags to the command-line layer, not arguments.
            (["delete", "-1"], "Error: unknown shorthand flag: '1' in -1\nUsage:\n  kelpctl delete ID [flags]\n"),
            (["version", "-5x"], "Error: unknown shorthand flag: '5' in -5x\nUsage:\n  kelpctl version [flags]\n"),
            # An unknown flag may take a value, so "list" here is not a command word.
            (["-1", "list"], "Error: unknown shorthand flag: '1' in -1\nUsage:\n  kelpctl [flags]\n"),
            # Words the parser takes for no option at all must not reach the
            # command as arguments: the delete would run for real.
            (["delete", "x", "-f", "---dry"], "Error: bad flag syntax: ---dry\nUsage:\n  kelpctl delete ID [flags]\n"),
            (["list", "--=x"], "Error: bad flag syntax: --=x\nUsage:\n  kelpctl list [flags]\n"),
            (["list", "--!x=1"], "Error: unknown flag: --!x\nUsage:\n  kelpctl list [flags]\n"),
            (["list", "-!x"], "Error: unknown shorthand flag: '!' in -!x\nUsage:\n  kelpctl list [flags]\n"),
            (["list", "- "], "Error: unknown shorthand flag: ' ' in - \nUsage:\n  kelpctl list [flags]\n"),
            # A mistyped option is quoted without its value, which may be a secret.
            (["list", "-access-key-secret=S3CRET"],
             "Error: unknown shorthand flag: 'a' in -access-key-secret\nUsage:\n  kelpctl list [flags]\n"),
            (["list", "---access-key-secret=S3CRET"],
             "Error: bad flag syntax: ---access-key-secret\nUsage:\n  kelpctl list [flags]\n"),
            (["list", "--access-key-secrte=S3CRET"],
             "Error: unknown flag: --access-key-secrte\nUsage:\n  kelpctl list [flags]\n"),
            # Also when the sign is left out: the word is quoted up to the
            # longest name it starts with of an option that takes a value.
            (["list", "--access-key-secretS3CRET"],
             "Error: unknown flag: --access-key-secret\nUsage:\n  kelpctl list [flags]\n"),
            (["list", "--access-key-secretS3CRET=x"],
             "Error: unknown flag: --access-key-secret\nUsage:\n  kelpctl list [flags]\n"),
            (["list", "-access-key-secretS3CRET"],
             "Error: unknown shorthand flag: 'a' in -access-key-secret\nUsage:\n  kelpctl list [flags]\n"),
            (["list", "---access-key-secretS3CRET"],
             "Error: bad flag syntax: ---access-key-secret\nUsage:\n  kelpctl list [flags]\n"),
            (["cluster", "setup", "--kubeconfigS3CRET"],
             "Error: unknown flag: --kubeconfig\nUsage:\n  kelpctl cluster setup [flags]\n"),
            # Other unknown words are quoted whole: a flag takes no value that
            # could be glued to it, and a name's own beginning is no option.
            (["list", "--dryrun"], "Error: unknown flag: --dryrun\nUsage:\n  kelpctl list [flags]\n"),
            (["list", "--access-key"], "Error: unknown flag: --access-key\nUsage:\n  kelpctl list [flags]\n"),
            # A flag's value is read whole: an integer in front of other text
            # must not turn --dry or --force off (or on).
            (["delete", "x", "-f", "--dry=0x1"], "Error: Could not convert: --dry = 0x1\nUsage:\n  kelpctl delete ID [flags]\n"),
            (["list", "--dry=0.9"], "Error: Could not convert: --dry = 0.9\nUsage:\n  kelpctl list [flags]\n"),
            (["delete", "x", "-f=1x"], "Error: Could not convert: --force = 1x\nUsage:\n  kelpctl delete ID [flags]\n"),
            (["create", "--bootstrap=1e5"], "Error: Could not convert: --bootstrap = 1e5\nUsage:\n  kelpctl create [flags]\n"),
            (["list", "--dry="], "Error: Could not convert: --dry = \nUsage:\n  kelpctl list [flags]\n"),
            (["version", "--help=maybe"], "Error: Could not convert: --help = maybe\nUsage:\n  kelpctl version [flags]\n"),
            (["help", "-h=maybe", "version"], "Error: Could not convert: --help = maybe\nUsage:\n  kelpctl help [flags]\n"),
            # Also in front of the help command, whose words are topics.
            (["--dry=0x1", "help", "list"], "Error: Could not convert: --dry = 0x1\nUsage:\n  kelpctl help [flags]\n"),
            # An unknown flag is reported even next to --help.
            (["list", "--bogus", "--help"], "Error: unknown flag: --bogus\nUsage:\n  kelpctl list [flags]\n"),
            (["list", "-h", "-x"], "Error: unknown shorthand flag: 'x' in -x\nUsage:\n  kelpctl list [flags]\n"),
            # What was typed is quoted with its control characters escaped.
            (["list", "--x\x1b[31m"], "Error: unknown flag: --x\\x1b[31m\nUsage:\n  kelpctl list [flags]\n"),
            (["list", "--dry=\x1b"], "Error: Could not convert: --dry = \\x1b\nUsage:\n  kelpctl list [flags]\n"),
        ]
        for args, want in cases:
            with self.subTest(args=args):
                result = self.home.run(*args)
                self.assertEqual(result.code, 255, result)
                self.assertEqual(result.out, "")
                self.assertTrue(result.err.startswith(want), result.err)
                self.assertNotIn("S3CRET", result.err)

    def test_options_may_stand_anywhere_on_the_line(self):
        self.home.write_config(context_yaml())
        self.assertEqual(self.home.run("-o", "wide", "--dry", "list").out, self.home.run("list", "--dry").out)
        result = self.home.run("--status", "Running", "list", "--dry")
        self.assertEqual(result.code, 0, result)
        self.assertIn("Status", result.out)
        self.assertEqual(self.home.run("--dry", "help", "list").out, self.home.run("help", "list").out)
        # "--name=" gives the option the empty text, like --name "".
        result = self.home.run("list", "--dry", "--region-id=")
        self.assertEqual((result.code, result.out), (0, self.home.run("list", "--dry", "--region-id", "").out))
        # "-o=wide" is "-o wide", as "--output=wide" is.
        for spelling in (["-o=wide"], ["--output=wide"], ["-o", "wide"]):
            with self.subTest(spelling=spelling):
                result = self.home.run("describe", "x", "--dry", *spelling)
                self.assertEqual((result.code, result.err), (255, "not support output format wide\n"), result)
        # A flag takes its value after the sign in either spelling.
        for spelling in (["-f=false"], ["--force=false"], ["-f=0"]):
            with self.subTest(spelling=spelling):
                result = self.home.run("delete", "x", "--dry", *spelling, stdin=b"n\n")
                self.assertEqual((result.code, result.out), (0, "are you sure to delete kelp x ?(y/n)"), result)
        # The help flag too: false runs the command, true shows the help.
        version = self.home.run("version").out
        help_text = self.home.run("version", "--help").out
        for spelling, want in ((["--help=false"], version), (["-h=0"], version), (["--help=off", "--help=no"], version),
                               (["--help=true"], help_text), (["-h=1"], help_text), (["--help=false", "-h"], help_text)):
            with self.subTest(spelling=spelling):
                result = self.home.run(*spelling, "version")
                self.assertEqual((result.code, result.out, result.err), (0, want, ""))
        # Also around the help command, whose words are topics.
        for words in (["--help=false", "help", "version"], ["help", "-h=false", "version"],
                      ["help", "version", "--help=0"]):
            with self.subTest(words=words):
                result = self.home.run(*words)
                self.assertEqual((result.code, result.out, result.err), (0, help_text, ""))
        # Words after "--" are arguments, even when they look like options.
        result = self.home.run("delete", "--", "--dry", stdin=b"n\n")
        self.assertEqual((result.code, result.out), (0, "are you sure to delete kelp --dry ?(y/n)"))

    def test_version(self):
        result = self.home.run("version")
        self.assertEqual(result.code, 0)
        lines = result.out.split("\n")
        self.assertEqual(len(lines), 5, result.out)
        self.assertEqual(lines[0], "Version:         0.0.5-beta")
        self.assertRegex(lines[1], r"^Comomit:         [0-9a-f]{40}$")
        self.assertRegex(lines[2], r"^BuildTime:       \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        self.assertEqual(lines[3:], ["\t", ""])

    def test_steps_that_fail_print_only_the_message(self):
        # The argument is checked before any configuration is read.
        result = self.home.run("update")
        self.assertEqual((result.code, result.out, result.err), (255, "", "kelp id can't be empty\n"))


class ConfigCommandTest(unittest.TestCase):
    def setUp(self):
        self.home = KelpctlHome()
        self.addCleanup(self.home.close)

    def test_default_needs_no_file(self):
        result = self.home.run("config", "default")
        self.assertEqual((result.code, result.err), (0, ""))
        self.assertEqual(result.out, STARTER)

    def test_starter_configuration_is_usable(self):
        os.makedirs(self.home.kelp_dir)
        with open(self.home.config_path, "w") as f:
            f.write(self.home.run("config", "default").out)
        result = self.home.run("config")
        self.assertEqual(result.code, 0, result)
        self.assertIn("    access-key-secret: '********'\n", result.out)
        self.assertNotIn("default-ak-secret", result.out)
        self.assertIn("\n  - name: 'default #必填'\n", result.out)

    def test_set_context_switches_and_keeps_everything_else(self):
        self.home.write_config(
            "# comment\ncontexts:\n- name: a\n  access-key-secret: keep-me\n  tags:\n  - key: t\n    value: v\n"
            "- name: x\n  region-id: rx\ncurrent-context: a\n", mode=0o600)
        result = self.home.run("config", "set-context", "x")
        self.assertEqual((result.code, result.out, result.err), (0, "", ""))
        self.assertEqual(self.home.read_config(),
                         "contexts:\n    - name: a\n      access-key-secret: keep-me\n      tags:\n"
                         "        - key: t\n          value: v\n    - name: x\n      region-id: rx\n"
                         "current-context: x\n")
        mode = stat.S_IMODE(os.stat(self.home.config_path).st_mode)
        self.assertEqual(mode, 0o600)
        self.assertEqual(os.listdir(self.home.kelp_dir), ["config"], "no temporary file is left behind")

    def test_symlinked_configuration_is_replaced_behind_the_link(self):
        real = os.path.join(self.home.home, "real-config")
        with open(real, "w") as f:
            f.write("contexts:\n- name: a\n- name: b\ncurrent-context: a\n")
        os.makedirs(self.home.kelp_dir)
        os.symlink(real, self.home.config_path)
        result = self.home.run("config", "set-context", "b")
        self.assertEqual(result.code, 0, result)
        self.assertTrue(os.path.islink(self.home.config_path))
        with open(real) as f:
            self.assertIn("current-context: b\n", f.read())

    def test_bad_files_fail_cleanly_and_stay_unchanged(self):
        cases = [
            ("malformed", "contexts: [\n"),
            ("list for text", "current-context: [a, b]\n"),
            ("binary", "\x00\x01\x02garbage\xff"),
            ("context is a text", "contexts:\n- just-a-name\n"),
            ("unterminated quote", "contexts:\n- name: a\n  access-key-secret: \"s3cret\n- name: b\n"),
            ("aliases beyond the bounds", "c: &c {name: a}\ncontexts: [" + ", ".join(["*c"] * 20000) + "]\n"),
        ]
        for name, text in cases:
            with self.subTest(name):
                with open(os.path.join(self.home.home, "x"), "wb"):
                    pass
                os.makedirs(self.home.kelp_dir, exist_ok=True)
                with open(self.home.config_path, "wb") as f:
                    f.write(text.encode("utf-8", "surrogateescape"))
                for args in (["config"], ["config", "set-context", "a"], ["list"]):
                    result = self.home.run(*args)
                    self.assertEqual(result.code, 255, result)
                    self.assertTrue(result.err.startswith("yaml: "), result.err)
                with open(self.home.config_path, "rb") as f:
                    self.assertEqual(f.read(), text.encode("utf-8", "surrogateescape"))

    def test_killed_set_context_leaves_no_copy_of_the_secrets(self):
        # Secrets of a few MiB make each write take long enough for kills
        # to land in the middle of it. Whatever a kill leaves, the next
        # successful set-context leaves only the file.
        secret = "s" * (3 << 20)
        original = "contexts:\n- name: a\n  access-key-secret: %s\n- name: b\ncurrent-context: a\n" % secret
        self.home.write_config(original)
        env = dict(self.home.env)
        for attempt in range(30):
            proc = subprocess.Popen([KELPCTL, "config", "set-context", "ab"[attempt % 2]], env=env,
                                    cwd=self.home.home, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(random.uniform(0, 0.05))
            proc.kill()
            proc.wait()
        with open(os.path.join(self.home.kelp_dir, "config.tmp-Plantd"), "w") as f:
            f.write(original)
        result = self.home.run("config", "set-context", "b")
        self.assertEqual(result.code, 0, result)
        self.assertIn("access-key-secret: %s\n" % secret, self.home.read_config())
        self.assertEqual(sorted(os.listdir(self.home.kelp_dir)), ["config"])

    def test_empty_file_is_an_empty_configuration(self):
        self.home.write_config("")
        self.assertEqual(self.home.run("config").code, 0)
        result = self.home.run("list")
        self.assertEqual((result.code, result.err), (255, "region-id can't be empty\n"))
        result = self.home.run("config", "set-context", "a")
        self.assertEqual((result.code, result.err), (255, "not found context a\n"))

    def test_missing_pieces(self):
        result = self.home.run("config")
        self.assertEqual(result.code, 255)
        self.assertEqual(result.err, "open %s: no such file or directory\n" % self.home.config_path)
        result = self.home.run("list", "--kelpconfig", "/nonexistent/config")
        self.assertEqual(result.err, "stat /nonexistent/config: no such file or directory\n")
        # A device without end is refused, not read until memory runs out.
        result = self.home.run("config", "--kelpconfig", "/dev/zero")
        self.assertEqual((result.code, result.err), (255, "read /dev/zero: file too large\n"))
        os.makedirs(self.home.config_path)
        result = self.home.run("config")
        self.assertEqual(result.err, "read %s: is a directory\n" % self.home.config_path)

    def test_write_failure_leaves_the_old_file(self):
        original = "contexts:\n- name: a\n  region-id: r1\n- name: b\ncurrent-context: a\n"
        self.home.write_config(original)
        # A file-size limit makes the write fail part-way, even for root.
        result = self.home.run("config", "set-context", "b", preexec_fn=limit_file_size(16))
        self.assertEqual(result.code, 255, result)
        self.assertTrue(result.err.startswith("write %s: file too large" % self.home.config_path), result.err)
        self.assertEqual(self.home.read_config(), original)
        self.assertEqual(os.listdir(self.home.kelp_dir), ["config"], "no temporary file is left behind")

    def test_signal_during_the_write_leaves_no_copy(self):
        # The same limit with SIGXFSZ at its default ends the process in the
        # middle of the write, as Ctrl-C or a SIGTERM would. The temporary
        # copy holds the secret and must go, and so must the lock.
        original = "contexts:\n- name: a\n  access-key-secret: s3cret\n- name: b\ncurrent-context: a\n"
        self.home.write_config(original)

        def limit():
            resource.setrlimit(resource.RLIMIT_FSIZE, (16, 16))

        result = self.home.run("config", "set-context", "b", preexec_fn=limit)
        self.assertEqual(result.code, -signal.SIGXFSZ, result)
        self.assertEqual(self.home.read_config(), original)
        self.assertEqual(os.listdir(self.home.kelp_dir), ["config"], "no temporary file or lock is left behind")

if __name__ == "__main__":
    unittest.main()
