#pragma once

#include "platform/vcl/memo/TMemo.h"

#include <string>
#include <vector>

namespace TestSupport {

// Every line the memo holds, in order, as its Lines() reader gives them.
inline std::vector<std::string> MemoLines(TMemo& memo)
{
    std::vector<std::string> lines;
    for (int i = 0; i < memo.Lines()->Count(); ++i)
        lines.push_back(memo.Lines()->Strings(i));
    return lines;
}

} // namespace TestSupport
