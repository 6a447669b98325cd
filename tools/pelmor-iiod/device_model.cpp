#include "device_model.h"

#include <algorithm>
#include <cstdio>

namespace pelmor::iiod {
namespace {

constexpr std::string_view kXmlHeader =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<!DOCTYPE context ["
    "<!ELEMENT context (device | context-attribute)*>"
    "<!ELEMENT context-attribute EMPTY>"
    "<!ELEMENT device (channel | attribute | debug-attribute | buffer-attribute)*>"
    "<!ELEMENT channel (scan-element?, attribute*)>"
    "<!ELEMENT attribute EMPTY>"
    "<!ELEMENT scan-element EMPTY>"
    "<!ELEMENT debug-attribute EMPTY>"
    "<!ELEMENT buffer-attribute EMPTY>"
    "<!ATTLIST context name CDATA #REQUIRED version-major CDATA #REQUIRED "
    "version-minor CDATA #REQUIRED version-git CDATA #REQUIRED description CDATA #IMPLIED>"
    "<!ATTLIST context-attribute name CDATA #REQUIRED value CDATA #REQUIRED>"
    "<!ATTLIST device id CDATA #REQUIRED name CDATA #IMPLIED label CDATA #IMPLIED>"
    "<!ATTLIST channel id CDATA #REQUIRED type (input|output) #REQUIRED name CDATA #IMPLIED>"
    "<!ATTLIST scan-element index CDATA #REQUIRED format CDATA #REQUIRED scale CDATA #IMPLIED>"
    "<!ATTLIST attribute name CDATA #REQUIRED filename CDATA #IMPLIED>"
    "<!ATTLIST debug-attribute name CDATA #REQUIRED>"
    "<!ATTLIST buffer-attribute name CDATA #REQUIRED>"
    "]>";

std::string escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string deviceId(int unit) {
  return "iio:device" + std::to_string(unit);
}

std::string deviceLabel(int unit) {
  return std::string(kDeviceName) + "-" + std::to_string(unit);
}

std::optional<std::string> identityAttribute(std::string_view name, const UnitIdentity& identity) {
  const auto text = [](const std::string& value) { return value.empty() ? "none" : value; };
  if (name == "location") return text(identity.location);
  if (name == "serial_number") return text(identity.serial);
  if (name == "bcd_device") {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04x", identity.bcdDevice);
    return std::string(hex);
  }
  if (name == "duplicate_id") return std::string(identity.duplicateId ? "1" : "0");
  return std::nullopt;
}

bool isIdentityAttribute(std::string_view name) {
  return name == "location" || name == "serial_number" || name == "bcd_device" ||
         name == "duplicate_id";
}

std::optional<int> findUnit(std::string_view word, const std::array<bool, kUnitCount>& present) {
  for (int unit = 0; unit < kUnitCount; ++unit)
    if (present[unit] && (word == deviceId(unit) || word == deviceLabel(unit))) return unit;
  if (word == kDeviceName)
    for (int unit = 0; unit < kUnitCount; ++unit)
      if (present[unit]) return unit;
  return std::nullopt;
}

std::optional<int> findChannel(std::string_view channel, bool output) {
  if (output) return std::nullopt;
  for (std::size_t i = 0; i < kChannels.size(); ++i)
    if (channel == kChannels[i]) return static_cast<int>(i);
  return std::nullopt;
}

bool isDeviceAttribute(std::string_view name) {
  return std::find(kDeviceAttributes.begin(), kDeviceAttributes.end(), name) !=
         kDeviceAttributes.end();
}

bool isChannelAttribute(std::string_view name) {
  return std::find(kChannelAttributes.begin(), kChannelAttributes.end(), name) !=
         kChannelAttributes.end();
}

std::string contextXml(const std::array<bool, kUnitCount>& present,
                       std::string_view serverVersion) {
  std::string xml(kXmlHeader);
  xml +=
      "<context name=\"network\" version-major=\"0\" version-minor=\"24\" "
      "version-git=\"pelmor\" description=\"";
  xml += escaped("pelmor-iiod " + std::string(serverVersion) + ": PELMOR-Q8 units");
  xml += "\" >";
  xml +=
      "<context-attribute name=\"pelmor-iiod,version\" value=\"" + escaped(serverVersion) + "\" />";
  for (int unit = 0; unit < kUnitCount; ++unit) {
    if (!present[unit]) continue;
    xml += "<device id=\"" + deviceId(unit) + "\" name=\"" + std::string(kDeviceName) +
           "\" label=\"" + deviceLabel(unit) + "\" >";
    for (std::size_t ch = 0; ch < kChannels.size(); ++ch) {
      const std::string id(kChannels[ch]);
      xml += "<channel id=\"" + id + "\" type=\"input\" >";
      xml += "<scan-element index=\"" + std::to_string(ch) + "\" format=\"" + escaped(kScanFormat) +
             "\" />";
      for (std::string_view attr : kChannelAttributes)
        xml += "<attribute name=\"" + std::string(attr) + "\" filename=\"in_" + id + "_" +
               std::string(attr) + "\" />";
      xml += "</channel>";
    }
    for (std::string_view attr : kDeviceAttributes)
      xml += "<attribute name=\"" + std::string(attr) + "\" />";
    xml += "</device>";
  }
  xml += "</context>";
  return xml;
}

}  // namespace pelmor::iiod
