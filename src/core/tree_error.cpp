/*
 * Turns a stopped tree walk's failure into an AppError: a mount point, a source that changed
 * during the copy, or a copy that went missing before it was placed each get a message naming the
 * path; any other cause keeps its system error.
 */
#include "core/tree_error.hpp"

#include "core/text.hpp"

namespace vantrel {

AppError mount_point_error(const std::filesystem::path& path) {
  return {ErrorKind::Io, "此处挂载着其他目录或磁盘，未进入其中：" + path_text(path)};
}

AppError tree_error(const platform::TreeFailure& failure) {
  using Cause = platform::TreeFailure::Cause;
  switch (failure.cause) {
    case Cause::MountPoint:
      return mount_point_error(failure.path);
    case Cause::Changed:
      return {ErrorKind::Io, "源文件在复制过程中发生了变化：" + path_text(failure.path)};
    case Cause::Incomplete:
      return {ErrorKind::Io,
              "复制出的内容在放入前已缺失或改变，未放入任何内容：" + path_text(failure.path)};
    // The system cause leaves the switch and gets the generic I/O error below, built from the
    // stored error code.
    case Cause::System:
      break;
  }
  return AppError::io(failure.error);
}

}  // namespace vantrel
