/*
 * Thumb code image that the fault tests load at 0x08000000, vector table first, with the address
 * where each sequence begins. A test picks a sequence by setting PC to its entry with bit 0 added.
 * The entries are absolute, so they must change together with the words.
 */
#pragma once
#include <cstdint>

// Generated from fault_program.s (see there).
inline const std::uint32_t kFaultProgram[] = {
    0x20002000, 0x08000045, 0x08000045, 0x08000047, 0x08000049, 0x0800004B,
    0x0800004D, 0x08000045, 0x08000045, 0x08000045, 0x08000045, 0x0800004F,
    0x08000045, 0x08000045, 0x0800005F, 0x08000045, 0x0800006D, 0xE7FEE7FE,
    0xE7FEE7FE, 0xEE00E7FE, 0xB6710A10, 0xF04F480A, 0x60015180, 0xF3EF4770,
    0x61618114, 0x30016920, 0x47706120, 0x300169E0, 0x69A061E0, 0xD0FC2800,
    0x61A02000, 0x00004770, 0xE000ED04, 0xE8D42001, 0xE7FE1FAF, 0xFE002001,
    0xE7FE0A81, 0x0B02EE31, 0x2001E7FE, 0x0AC0EEB7, 0xEEB6E7FE, 0xE7FE0AE0,
    0xEE302001, 0xE7FE0A81, 0x0010EE00, 0x2001E7FE, 0xE7FEDE03, 0xF0234B12,
    0x47180301, 0x22002107, 0xF0F2FB91, 0xE7FE6060, 0x5340F04F, 0x68992001,
    0x4B0CE7FE, 0xE7FE4798, 0x60A0DF00, 0x480AE7FE, 0x5180F04F, 0xF3BF6001,
    0xF3BF8F4F, 0xE7FE8F6F, 0xE9D31CA3, 0xE7FE0100, 0x68181C63, 0xE7FEE7FE,
    0x08000106, 0x30000001, 0xE000ED04,
};

// Where each case starts.
inline constexpr std::uint32_t kCaseLda = 0x08000084;
inline constexpr std::uint32_t kCaseVsel = 0x0800008C;
inline constexpr std::uint32_t kCaseVaddF64 = 0x08000094;
inline constexpr std::uint32_t kCaseVcvtF64 = 0x0800009A;
inline constexpr std::uint32_t kCaseVrintz = 0x080000A2;
inline constexpr std::uint32_t kCaseVadd = 0x080000A8;
inline constexpr std::uint32_t kCaseMcr = 0x080000B0;
inline constexpr std::uint32_t kCaseUdf = 0x080000B6;
// The fault's PC is the branch target, kCaseOk, because INVSTATE is raised after the jump.
inline constexpr std::uint32_t kCaseBxEven = 0x080000BC;
// Faults at entry + 4, 0x080000C8, but only with CCR.DIV_0_TRP set; otherwise it runs on.
inline constexpr std::uint32_t kCaseSdiv = 0x080000C4;
inline constexpr std::uint32_t kCaseUnmapped = 0x080000D0;
inline constexpr std::uint32_t kCaseFetch = 0x080000DA;
inline constexpr std::uint32_t kCaseSvc = 0x080000E0;
inline constexpr std::uint32_t kCasePendsv = 0x080000E6;
// Faults even with CCR.UNALIGN_TRP clear, unlike kCaseLdrOdd, since LDRD needs a word-aligned
// address.
inline constexpr std::uint32_t kCaseLdrd = 0x080000F8;
inline constexpr std::uint32_t kCaseLdrOdd = 0x08000100;
inline constexpr std::uint32_t kCaseOk = 0x08000106;
