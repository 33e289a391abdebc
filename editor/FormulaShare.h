// Formula sharing through the push service: a task's grab formula is uploaded for its page, or the
// formula the service holds for that page is fetched. Pages are filed under a key made from the
// task's URL. Requests: POST "client/Svn.php?level=6", form fields whose values are base64url of
// their UTF-8 text, no proxy, a time limit of 3000 ms.
//
// Nothing here uses Qt.
#pragma once

#include <string>
#include <string_view>

// The page key of a task: the page URL without blanks, or the guide URL when that is empty, ASCII
// lower-cased and cut before its first "?", with "http://" in front unless it begins with "http".
// Empty when nothing is left.
std::string SharePageKey(std::string_view GuideUrl, std::string_view PageUrl);

// What an upload sends of a typed grab formula: the main part of the normalised, lower-cased
// formula (without its link part) and the note, the text inside the extra part.
struct TSharedFormula {
    std::string Main;
    std::string Note;
};
TSharedFormula SharedFormulaOf(std::string_view GrabFormula);

// The address of the sharing requests; empty when no service host is set.
std::string ShareUrl();
// The form bodies, fields in order.
std::string ShareUploadBody(std::string_view Nickname, std::string_view Key, std::string_view Formula,
                            std::string_view Note);
std::string ShareFetchBody(std::string_view Nickname, std::string_view Key);
// Sends a body and gives the reply (empty for a failed request or a status other than 200).
std::string SendShareRequest(std::string_view Body);

// The message box text for the reply to an upload.
std::string_view ShareUploadMessage(std::string_view Reply);
// The reply to a fetch: true with Formula set (decoded, UTF-8 made valid) when it names a shared
// formula; otherwise false with Message set.
bool ShareFetchResult(std::string_view Reply, std::string& Formula, std::string& Message);
