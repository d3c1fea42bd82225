// The control socket's commands applied to a window's canvas: the replies' data shapes.
// `Workspace::apply_control_command` (control_ops.cpp) checks the arguments with the readers of
// control_args.h and answers with these.
#pragma once

#include "model/block.h"
#include "json/value.h"

#include <string_view>

namespace zanfold::app::control_data {

// "code", "diff" or "agent".
std::string_view kind_name(const blocks::Block& block);
// The block's title.
std::string_view title_of(const blocks::Block& block);
// A code block's source, a diff block's diff, the empty text for an agent block.
std::string_view content_of(const blocks::Block& block);

// One row of list_canvas: id, kind, title, x, y, w, h, comment_count.
json::Value list_row(const blocks::Block& block);
// The data of get_block: id, kind, title, content, comments (lines counted from 1).
json::Value block_detail(const blocks::Block& block);

}  // namespace zanfold::app::control_data
