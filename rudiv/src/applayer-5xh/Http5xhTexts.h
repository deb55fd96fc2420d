/*
 * Holds fixed byte strings, written as hex escapes so that the encoding of the source file cannot
 * change them. Each is an inline constexpr array, so every includer shares one object and a
 * pointer to it stays valid for the whole run.
 */
#pragma once
// The user-visible texts of the HTTP-carried client and its jobs, in GBK.

namespace texts5xh {

inline constexpr char kWrongClient[] = "\xB4\xED\xCE\xF3\xB5\xC4\xC1\xAC\xBD\xD3\xA1\xA3";                 // 错误的连接。
// Each Chinese character takes two bytes here, while the Latin letters stand as plain ASCII.
inline constexpr char kBuildHttp[] = "\xB9\xB9\xD4\xEC" "HTTP" "\xCA\xA7\xB0\xDC";                        // 构造HTTP失败
inline constexpr char kKeyEncrypt[] = "\xB7\xFE\xCE\xF1\xC6\xF7\xB9\xAB\xD4\xBF\xBC\xD3\xC3\xDC\xCA\xA7\xB0\xDC"; // 服务器公钥加密失败
inline constexpr char kParameters[] = "\xB2\xCE\xCA\xFD\xCA\xFD\xBE\xDD\xB4\xED\xCE\xF3";                 // 参数数据错误
// The literal must be split before the 0: a hex escape takes every hex digit that follows, so \xC8
// and 0 written together would be one value too large for a char.
inline constexpr char kEmptyBody[] = "\xCA\xFD\xBE\xDD\xB3\xA4\xB6\xC8" "0";                               // 数据长度0
inline constexpr char kPadLength[] = "\xBC\xC6\xCB\xE3\xCA\xFD\xBE\xDD\xB3\xA4\xB6\xC8\xB4\xED\xCE\xF3"; // 计算数据长度错误
inline constexpr char kBadFormat[] = "\xCA\xFD\xBE\xDD\xB0\xFC\xB8\xF1\xCA\xBD\xB4\xED\xA1\xA3";         // 数据包格式错。
inline constexpr char kUnsupported[] = "\xCA\xFD\xBE\xDD\xB0\xFC\xB2\xBB\xD6\xA7\xB3\xD6";               // 数据包不支持
inline constexpr char kTouchError[] = "SSLTouch\xB4\xED\xCE\xF3";                                           // SSLTouch错误
inline constexpr char kServerFine[] = "\xB7\xFE\xCE\xF1\xC6\xF7\xC1\xAC\xBD\xD3\xD5\xFD\xB3\xA3\xA1\xA3"; // 服务器连接正常。
inline constexpr char kProtocolData[] = "\xD0\xAD\xD2\xE9\xCA\xFD\xBE\xDD\xB4\xED\xCE\xF3\xA1\xA3";      // 协议数据错误。
inline constexpr char kBalanceError[] = "SSLBalance\xB4\xED\xCE\xF3";                                       // SSLBalance错误
inline constexpr char kNoTransaction[] = "\xCA\xC2\xCE\xF1\xC4\xDA\xB4\xE6\xB2\xBB\xD7\xE3\xA1\xA3";    // 事务内存不足。
inline constexpr char kNotSecure[] = "\xB0\xB2\xC8\xAB\xBB\xE1\xBB\xB0\xCE\xB4\xBD\xA8\xC1\xA2";         // 安全会话未建立

} // namespace texts5xh
