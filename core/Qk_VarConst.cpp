/*
 * Splits wrapper templates at their first "^" into an opening and a closing, and builds text by
 * putting the enclosed text in place of that "^". WrapperPattern passes the wildcard, so "{>^<}"
 * becomes "{>[*]<}". A template without "^" is its own opening, has an empty closing and wraps to
 * itself.
 */
#include "core/Qk_VarConst.h"

std::string_view WrapperOpening(std::string_view Template) {
    size_t At = Template.find('^');
    return At == std::string_view::npos ? Template : Template.substr(0, At);
}

std::string_view WrapperClosing(std::string_view Template) {
    size_t At = Template.find('^');
    return At == std::string_view::npos ? std::string_view() : Template.substr(At + 1);
}

std::string WrapText(std::string_view Template, std::string_view Enclosed) {
    size_t At = Template.find('^');
    if (At == std::string_view::npos) return std::string(Template);
    std::string R;
    // The size less one, because the "^" itself is not copied.
    R.reserve(Template.size() - 1 + Enclosed.size());
    R.append(Template.substr(0, At));
    R.append(Enclosed);
    R.append(Template.substr(At + 1));
    return R;
}

std::string WrapperPattern(std::string_view Template) {
    return WrapText(Template, "[*]");
}
