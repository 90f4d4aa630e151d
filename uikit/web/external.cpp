#include "uikit/web/external.h"

#include "util/json.h"

namespace uikit {

bool DecodeExternalCall(std::string_view body, ExternalCall& call) {
  call = {};
  if (body.size() > kExternalMaxBody) return false;
  util::CJsonObject root;
  if (!root.Parse(body) || !root.IsObject()) return false;
  util::CJsonObject args;
  if (!root.Get("name", call.name) || !root.Get("args", args) || !args.IsArray()) return false;
  if (args.Size() > kExternalMaxArgs) return false;
  for (size_t i = 0; i < args.Size(); ++i) {
    std::string text;
    if (!args.Get(i, text)) {
      // Only null stands for a value without a text; anything else is not what the script sends.
      util::CJsonObject element;
      if (!args.Get(i, element) || element.ToString() != "null") return false;
      text.clear();
    }
    call.args.push_back(std::move(text));
  }
  return true;
}

std::string EncodeExternalReply(ExternalStatus status, std::string_view value) {
  util::CJsonObject reply(util::JsonKind::Object);
  switch (status) {
    case ExternalStatus::kOk:
      reply.Add("status", "ok");
      reply.Add("value", value);
      break;
    case ExternalStatus::kMemberNotFound:
      reply.Add("status", "member-not-found");
      break;
    case ExternalStatus::kUnknownName:
      reply.Add("status", "unknown-name");
      break;
    case ExternalStatus::kBadCall:
      reply.Add("status", "bad-call");
      break;
  }
  return reply.ToString();
}

const std::string& ExternalObjectScript() {
  // Member names are resolved by the program, so every string-named member is a callable that
  // forwards to it; the names of Object.prototype and "then" stay ordinary so that the object
  // behaves normally when printed, compared or awaited. Error numbers are the classic ones pages
  // test for (member not found 0x80020003, unknown name 0x80020006).
  static const std::string script = R"JS((function () {
  'use strict';
  var url = 'orq-external://call';
  function toText(v) {
    if (typeof v === 'string') return v;
    if (v === undefined || v === null) return null;
    try { return String(v); } catch (e) { return null; }
  }
  function call(name, args) {
    var list = [];
    for (var i = 0; i < args.length; i++) list.push(toText(args[i]));
    var xhr = new XMLHttpRequest();
    xhr.open('POST', url, false);
    xhr.setRequestHeader('Content-Type', 'text/plain;charset=UTF-8');
    xhr.send(JSON.stringify({name: name, args: list}));
    var reply;
    try { reply = JSON.parse(xhr.responseText); } catch (e) { reply = {status: 'bad-call'}; }
    if (reply.status === 'ok') return reply.value;
    var text = 'Invalid call.', number = -2147024809;
    if (reply.status === 'member-not-found') { text = 'Member not found.'; number = -2147352573; }
    if (reply.status === 'unknown-name') { text = 'Unknown name.'; number = -2147352570; }
    var error = new Error(text);
    error.number = number;
    throw error;
  }
  var external = new Proxy(Object.create(null), {
    get: function (target, name) {
      if (typeof name !== 'string' || name === 'then' || name in Object.prototype)
        return Object.prototype[name];
      return function () { return call(name, arguments); };
    },
    set: function () { return false; },
    defineProperty: function () { return false; },
    deleteProperty: function () { return false; }
  });
  Object.defineProperty(window, 'external', {value: external, enumerable: true});
})();
)JS";
  return script;
}

}  // namespace uikit
