// The control socket's commands applied to a window's canvas. `Workspace::apply_control_command`
// (control_ops.cpp) checks the arguments with the readers of control_args.h, changes the canvas
// through `Workspace::submit` and answers with the block records of control/block_record.h.
#pragma once

#include "control/block_record.h"

namespace zanfold::app::control_data {

// "code", "diff" or "agent"; the block's title; a code block's source or a diff block's diff.
using block_record::content_of;
using block_record::kind_name;
using block_record::title_of;

}  // namespace zanfold::app::control_data
