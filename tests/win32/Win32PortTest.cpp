// The Windows serial port: its names, the line settings it asks for and checks, and how it
// refuses what is not a port.
#include <gtest/gtest.h>

#include "core/PortNames.h"
#include "core/SerialPort.h"
#include "core/platform/SerialLine.h"
#include "core/platform/win32/LineSettings.h"

namespace {

// Directories read from the environment, passed to every resolve and identity call below.
const PortDirectories kNoDirectories = PortDirectories::FromEnvironment();

TEST(WindowsPortNames, ComNamesOpenTheSystemsOwnPorts) {
    EXPECT_EQ(ResolvePortName("COM1", kNoDirectories), "\\\\.\\COM1");
    EXPECT_EQ(ResolvePortName("COM8", kNoDirectories), "\\\\.\\COM8");
    EXPECT_EQ(ResolvePortName("com3", kNoDirectories), "\\\\.\\COM3");
    // Above COM9 only the device name reaches a port.
    EXPECT_EQ(ResolvePortName("COM12", kNoDirectories), "\\\\.\\COM12");
    EXPECT_EQ(ResolvePortName("\\\\.\\COM7", kNoDirectories), "\\\\.\\COM7");
    EXPECT_EQ(ResolvePortNumber(2, kNoDirectories), "\\\\.\\COM2");
    EXPECT_EQ(ResolvePortName("/dev/ttyUSB0", kNoDirectories), "");
    EXPECT_EQ(ResolvePortName("COMx", kNoDirectories), "");
    EXPECT_EQ(ResolvePortName("\\\\.\\PIPE", kNoDirectories), "");
}

// Any COM number and the \\.\COMn form name a device, but \\.\NUL does not. Identities ignore the
// prefix, the letter case and a leading zero (com03 equals COM3), yet they keep port numbers
// apart.
TEST(WindowsPortNames, TheCommandLineTakesAnyComPort) {
    EXPECT_TRUE(NamesADevice("COM12"));
    EXPECT_TRUE(NamesADevice("\\\\.\\COM3"));
    EXPECT_FALSE(NamesADevice("/dev/ttyS0"));
    EXPECT_FALSE(NamesADevice("\\\\.\\NUL"));
    EXPECT_EQ(PortIdentity("COM3", kNoDirectories), PortIdentity("\\\\.\\COM3", kNoDirectories));
    EXPECT_EQ(PortIdentity("com03", kNoDirectories), PortIdentity("COM3", kNoDirectories));
    EXPECT_NE(PortIdentity("COM3", kNoDirectories), PortIdentity("COM4", kNoDirectories));
}

// Every field MakeLineSettings must decide is set the other way here, so each check below proves
// that the field is written, not inherited.
DCB Everything() {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = 9600;
    dcb.ByteSize = 7;
    dcb.Parity = ODDPARITY;
    dcb.StopBits = TWOSTOPBITS;
    dcb.fOutxCtsFlow = TRUE;
    dcb.fOutxDsrFlow = TRUE;
    dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
    dcb.fDsrSensitivity = TRUE;
    dcb.fOutX = TRUE;
    dcb.fInX = TRUE;
    dcb.fErrorChar = TRUE;
    dcb.fNull = TRUE;
    dcb.fRtsControl = RTS_CONTROL_TOGGLE;
    dcb.fAbortOnError = TRUE;
    return dcb;
}

TEST(WindowsLineSettings, EightBitsEvenParityOneStopNoFlowControlDtrAndRtsOff) {
    // The requested rate goes in as given; everything else is forced to 8E1 with flow control, DTR
    // and RTS off.
    auto settings = MakeLineSettings(Everything(), 115200);
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(settings->BaudRate, 115200u);
    EXPECT_EQ(settings->ByteSize, 8);
    EXPECT_EQ(settings->Parity, EVENPARITY);
    EXPECT_EQ(settings->StopBits, ONESTOPBIT);
    EXPECT_TRUE(settings->fBinary);
    EXPECT_TRUE(settings->fParity);
    EXPECT_FALSE(settings->fOutxCtsFlow) << "no hardware flow control";
    EXPECT_FALSE(settings->fOutxDsrFlow);
    EXPECT_FALSE(settings->fDsrSensitivity);
    EXPECT_EQ(settings->fDtrControl, static_cast<DWORD>(DTR_CONTROL_DISABLE));
    EXPECT_EQ(settings->fRtsControl, static_cast<DWORD>(RTS_CONTROL_DISABLE));
    EXPECT_FALSE(settings->fOutX) << "binary frames hold XON and XOFF bytes";
    EXPECT_FALSE(settings->fInX);
    EXPECT_FALSE(settings->fErrorChar);
    EXPECT_FALSE(settings->fNull) << "NUL bytes are data";
    EXPECT_FALSE(settings->fAbortOnError);
    // Rates that are not offered, such as 12345 or 0, give no settings at all.
    EXPECT_FALSE(MakeLineSettings(Everything(), 12345).has_value());
    EXPECT_FALSE(MakeLineSettings(Everything(), 0).has_value());
}

// LineSettingsTaken compares the request with what the driver reads back. A cleared fParity is
// tolerated, while each case below spoils exactly one field that must match.
TEST(WindowsLineSettings, WhatThePortReadsBackIsChecked) {
    const DCB want = *MakeLineSettings(Everything(), 115200);
    DCB got = want;
    EXPECT_TRUE(LineSettingsTaken(want, got));
    got.fParity = FALSE;
    EXPECT_TRUE(LineSettingsTaken(want, got)) << "parity checking is the driver's";
    struct Case {
        const char* what;
        // Captureless lambdas convert to this plain function pointer.
        void (*spoil)(DCB&);
    } cases[] = {
        {"no parity", [](DCB& d) { d.Parity = NOPARITY; }},
        {"another speed", [](DCB& d) { d.BaudRate = 57600; }},
        {"7 bits", [](DCB& d) { d.ByteSize = 7; }},
        {"two stop bits", [](DCB& d) { d.StopBits = TWOSTOPBITS; }},
        {"RTS on", [](DCB& d) { d.fRtsControl = RTS_CONTROL_ENABLE; }},
        {"DTR on", [](DCB& d) { d.fDtrControl = DTR_CONTROL_ENABLE; }},
        {"XON/XOFF", [](DCB& d) { d.fOutX = TRUE; }},
        {"CTS flow", [](DCB& d) { d.fOutxCtsFlow = TRUE; }},
    };
    for (const Case& c : cases) {
        DCB spoilt = want;
        c.spoil(spoilt);
        EXPECT_FALSE(LineSettingsTaken(want, spoilt)) << c.what;
    }
}

TEST(WindowsSerialPort, APortThatIsNotThereSaysSo) {
    SerialPort port;
    // A missing port makes Open return 0. The error names both the typed name and the device path.
    EXPECT_EQ(port.Open("COM250", 115200), 0);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.LastOpenError().failure, PortOpenFailure::NoSuchDevice);
    EXPECT_NE(port.LastOpenError().Describe().find("COM250 (\\\\.\\COM250): no such device"),
              std::string::npos)
        << port.LastOpenError().Describe();
}

TEST(WindowsSerialPort, ADeviceThatIsNoSerialPortIsRefused) {
    SerialLine line;
    std::string reason;
    // NUL opens as a device but fails at the settings stage, with this reason.
    EXPECT_EQ(line.Open("\\\\.\\NUL", 115200, reason), PortOpenFailure::Settings);
    EXPECT_EQ(reason, "not a serial device");
    EXPECT_FALSE(line.IsOpen());
}

}  // namespace
