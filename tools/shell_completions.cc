// shell_completions: writes the bash, zsh and fish completions of both
// programs from the option table (driver/option_table.h), at build time.
// It is built for the build machine and never runs the program being built,
// which may be for another (the aarch64 cross build).
//
//   shell_completions DIR
//
// writes DIR/bash/PROGRAM, DIR/zsh/_PROGRAM and DIR/fish/PROGRAM.fish for
// thistle-search and thistle-search-mpi. Each completes the option names,
// the values of a choice (--format), file names where an option takes a
// file and for the setup file, and nothing where a value cannot be guessed
// (a number, a plan).
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver/option_table.h"

namespace thistle {

namespace {

// The options of one program, as the completions need them.
struct Program {
  std::string name;
  std::vector<const OptionEntry_t*> options;
};

std::vector<Program> Programs() {
  std::vector<Program> programs = {{kProgramName, {}}, {std::string(kProgramName) + "-mpi", {}}};
  for (const OptionEntry_t& entry : ProgramOptions()) {
    if (!entry.mpi_only) programs[0].options.push_back(&entry);
    programs[1].options.push_back(&entry);
  }
  return programs;
}

std::string Join(const std::vector<std::string>& words, const char* between) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : between) + w;
  return out;
}

// `text` inside single quotes of a shell script.
std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The help's first clause, for a completion's one-line description: up to
// the first " (", "; " or ": " outside parentheses that leaves a clause of
// some length ("text (default): the lines ...; jsonl: ..." keeps its
// first part whole).
std::string Summary(const std::string& help) {
  constexpr size_t kShortest = 20;
  int depth = 0;
  for (size_t i = 0; i < help.size(); ++i) {
    if (depth == 0 && i >= kShortest &&
        (help.compare(i, 2, " (") == 0 || help.compare(i, 2, "; ") == 0 ||
         help.compare(i, 2, ": ") == 0)) {
      return help.substr(0, i);
    }
    if (help[i] == '(') ++depth;
    if (help[i] == ')' && depth > 0) --depth;
  }
  return help;
}

std::vector<std::string> AllNames(const Program& p) {
  std::vector<std::string> names;
  for (const OptionEntry_t* entry : p.options) {
    for (const std::string& n : OptionNames(*entry)) names.push_back(n);
  }
  return names;
}

// The names of the options whose value is of one of `kinds`, joined by |.
std::string NamesOfKind(const Program& p, const std::vector<ValueKind_t>& kinds) {
  std::vector<std::string> names;
  for (const OptionEntry_t* entry : p.options) {
    for (ValueKind_t k : kinds) {
      if (entry->kind != k) continue;
      for (const std::string& n : OptionNames(*entry)) names.push_back(n);
    }
  }
  return Join(names, "|");
}

// bash: a function that reads COMP_WORDS and COMP_CWORD (bash splits
// "--format=x" at '=' into three words) and fills COMPREPLY.
std::string Bash(const Program& p) {
  std::string function = "_" + p.name;
  for (char& c : function) c = c == '-' ? '_' : c;
  std::string s = "# bash completion for " + p.name +
                  ", generated from the option table at build time: do not edit.\n" + function +
                  "() {\n"
                  "  local cur=${COMP_WORDS[COMP_CWORD]} prev='' i\n"
                  "  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}\n"
                  "  COMPREPLY=()\n"
                  "  # After --, every argument is a setup file.\n"
                  "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
                  "    if [[ ${COMP_WORDS[i]} == -- ]]; then\n"
                  "      mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n"
                  "      return 0\n"
                  "    fi\n"
                  "  done\n"
                  "  # --option=VALUE, split at the '=' or not.\n"
                  "  if [[ $cur == = ]]; then\n"
                  "    cur=''\n"
                  "  elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then\n"
                  "    prev=${COMP_WORDS[COMP_CWORD - 2]}\n"
                  "  elif [[ $cur == --*=* ]]; then\n"
                  "    prev=${cur%%=*}\n"
                  "    cur=${cur#*=}\n"
                  "  fi\n"
                  "  case $prev in\n";
  for (const OptionEntry_t* entry : p.options) {
    if (entry->kind != ValueKind_t::kChoice) continue;
    s += "    " + Join(OptionNames(*entry), "|") + ")\n      mapfile -t COMPREPLY < <(compgen -W " +
         Quoted(Join(entry->choices, " ")) + " -- \"$cur\")\n      return 0 ;;\n";
  }
  s += "    " + NamesOfKind(p, {ValueKind_t::kFile}) +
       ")\n      mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n      return 0 ;;\n";
  s += "    " + NamesOfKind(p, {ValueKind_t::kInteger, ValueKind_t::kNumber, ValueKind_t::kText}) +
       ")\n      return 0 ;;\n";
  s += "  esac\n"
       "  if [[ $cur == -* ]]; then\n"
       "    mapfile -t COMPREPLY < <(compgen -W " +
       Quoted(Join(AllNames(p), " ")) +
       " -- \"$cur\")\n"
       "  else\n"
       "    mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n"
       "  fi\n"
       "}\n"
       "complete -o filenames -F " +
       function + " " + p.name + "\n";
  return s;
}

// zsh: the body of the function _PROGRAM that compinit loads (#compdef),
// over `words` and `CURRENT`, offering with compadd and _files. (No
// variable is called `options`: zsh's own holds the shell's options.)
std::string Zsh(const Program& p) {
  std::string s = "#compdef " + p.name + "\n# zsh completion for " + p.name +
                  ", generated from the option table at build time: do not edit.\n"
                  "local -a names descriptions\n"
                  "names=(" +
                  Join(AllNames(p), " ") + ")\ndescriptions=(\n";
  for (const OptionEntry_t* entry : p.options) {
    for (const std::string& n : OptionNames(*entry)) {
      s += "  " + Quoted(n + "  -- " + Summary(entry->help)) + "\n";
    }
  }
  s += ")\n"
       "local cur=${words[CURRENT]} prev=${words[CURRENT-1]} i\n"
       "# After --, every argument is a setup file.\n"
       "for ((i = 2; i < CURRENT; i++)); do\n"
       "  if [[ ${words[i]} == -- ]]; then\n"
       "    _files\n"
       "    return\n"
       "  fi\n"
       "done\n"
       "if [[ $cur == --*=* ]]; then\n"
       "  prev=${cur%%=*}\n"
       "  compset -P '*='\n"
       "fi\n"
       "case $prev in\n";
  for (const OptionEntry_t* entry : p.options) {
    if (entry->kind != ValueKind_t::kChoice) continue;
    s += "  (" + Join(OptionNames(*entry), "|") + ")\n    compadd -- " + Join(entry->choices, " ") +
         "\n    return ;;\n";
  }
  s += "  (" + NamesOfKind(p, {ValueKind_t::kFile}) + ")\n    _files\n    return ;;\n";
  s += "  (" + NamesOfKind(p, {ValueKind_t::kInteger, ValueKind_t::kNumber, ValueKind_t::kText}) +
       ")\n    return ;;\n";
  s += "esac\n"
       "if [[ $cur == -* ]]; then\n"
       "  compadd -l -d descriptions -- $names\n"
       "else\n"
       "  _files\n"
       "fi\n";
  return s;
}

// fish: one `complete` line per option.
std::string Fish(const Program& p) {
  std::string s = "# fish completion for " + p.name +
                  ", generated from the option table at build time: do not edit.\n";
  for (const OptionEntry_t* entry : p.options) {
    std::string line = "complete -c " + p.name;
    for (const std::string& n : OptionNames(*entry)) {
      line += n.compare(0, 2, "--") == 0 ? " -l " + n.substr(2) : " -s " + n.substr(1);
    }
    switch (entry->kind) {
      case ValueKind_t::kFlag: break;
      case ValueKind_t::kFile: line += " -r -F"; break;
      case ValueKind_t::kChoice: line += " -x -a " + Quoted(Join(entry->choices, " ")); break;
      case ValueKind_t::kInteger:
      case ValueKind_t::kNumber:
      case ValueKind_t::kText: line += " -x"; break;
    }
    s += line + " -d " + Quoted(Summary(entry->help)) + "\n";
  }
  return s;
}

bool Write(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "w");
  if (f == nullptr) {
    fprintf(stderr, "shell_completions: cannot write '%s': %s\n", path.c_str(), strerror(errno));
    return false;
  }
  const bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  if (fclose(f) != 0 || !ok) {
    fprintf(stderr, "shell_completions: cannot write '%s'\n", path.c_str());
    return false;
  }
  return true;
}

bool MakeFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) return true;
  fprintf(stderr, "shell_completions: cannot make '%s': %s\n", path.c_str(), strerror(errno));
  return false;
}

}  // namespace

}  // namespace thistle

int main(int argc, char** argv) {
  using thistle::Bash;
  using thistle::Fish;
  using thistle::MakeFolder;
  using thistle::Program;
  using thistle::Programs;
  using thistle::Write;
  using thistle::Zsh;
  if (argc != 2) {
    fprintf(stderr, "usage: shell_completions DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  bool ok = MakeFolder(dir) && MakeFolder(dir + "/bash") && MakeFolder(dir + "/zsh") &&
            MakeFolder(dir + "/fish");
  for (const Program& p : Programs()) {
    ok = ok && Write(dir + "/bash/" + p.name, Bash(p)) && Write(dir + "/zsh/_" + p.name, Zsh(p)) &&
         Write(dir + "/fish/" + p.name + ".fish", Fish(p));
  }
  return ok ? 0 : 1;
}
