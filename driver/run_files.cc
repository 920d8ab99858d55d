#include "driver/run_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "resume/durable_file.h"

namespace thistle {

namespace {

// A file of the run, as the messages name it.
struct RunFile_t {
  const char* role;  // "the output file"
  std::string path;
  bool written;
  int group;  // files of one group (the checkpoint's) are told apart by name
};

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0) {
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  }
  return PathLeadsTo(a) == PathLeadsTo(b);
}

bool IsSymlink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

Status CheckRunFiles(const CommandLine_t& cl) {
  std::vector<RunFile_t> files;
  files.push_back({"the setup file", cl.setup_path, false, 0});
  if (!cl.report_path.empty() && cl.report_path != "-") {
    files.push_back({"the results file", cl.report_path, false, 4});
  }
  if (!cl.output_path.empty()) files.push_back({"the output file", cl.output_path, true, 1});
  if (!cl.svg_path.empty()) files.push_back({"the chart file", cl.svg_path, true, 2});
  // A file written whole is first written beside it, and a leftover
  // temporary there is removed: it must be no file of the run either.
  const bool whole = cl.show || !cl.report_path.empty();
  const std::string output_tmp = whole && !cl.output_path.empty()
                                     ? WholeFileTemporary(cl.output_path)
                                     : "";
  const std::string chart_tmp = cl.svg_path.empty() ? "" : WholeFileTemporary(cl.svg_path);
  if (!output_tmp.empty()) files.push_back({"the output file's temporary", output_tmp, true, 1});
  if (!chart_tmp.empty()) files.push_back({"the chart file's temporary", chart_tmp, true, 2});
  if (!cl.checkpoint_path.empty()) {
    for (const char* suffix : {"", ".prev", ".tmp", ".prev.tmp", ".lock"}) {
      const std::string path = cl.checkpoint_path + suffix;
      if (IsSymlink(path)) {
        return Status::Error("checkpoint file '" + path +
                             "' is a symbolic link; name the file it leads to");
      }
      files.push_back({*suffix == '\0' ? "the checkpoint" : "a checkpoint file", path, true, 3});
    }
  }
  for (size_t i = 0; i < files.size(); ++i) {
    for (size_t j = i + 1; j < files.size(); ++j) {
      const RunFile_t& a = files[i];
      const RunFile_t& b = files[j];
      if (a.group == b.group || !(a.written || b.written)) continue;
      if (a.path == b.path || SameFile(a.path, b.path)) {
        // A written one first: it is what would be written over.
        const RunFile_t& w = a.written ? a : b;
        const RunFile_t& o = a.written ? b : a;
        return Status::Error(std::string(w.role) + " '" + w.path + "' is " + o.role + " '" +
                             o.path + "'");
      }
    }
  }
  return Status::Ok();
}

void KeepStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    // The lowest free descriptor is this one.
    const int opened = open("/dev/null", O_RDONLY);
    if (opened >= 0 && opened != fd) close(opened);
  }
}

}  // namespace thistle
