// The manifest that the packer writes into an image, one line: the
// assembly name and the requested execution level are the image's, the
// rest is the same in every image. Read back from images by the host tests
// (from the file) and the Windows tests (through the loaded resource).
#pragma once

#include <string>

inline std::string expectedManifest(const std::string& assemblyName, const std::string& executionLevel) {
    return "<ns0:assembly xmlns:ns0=\"urn:schemas-microsoft-com:asm.v1\" "
           "xmlns:ns1=\"urn:schemas-microsoft-com:compatibility.v1\" xmlns:ns2=\"urn:schemas-microsoft-com:asm.v3\" "
           "xmlns:ns3=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\" manifestVersion=\"1.0\">"
           "<ns0:assemblyIdentity name=\"" +
           assemblyName +
           "\" type=\"win32\" version=\"1.0.0.0\" />"
           "<ns1:compatibility><ns1:application>"
           "<ns1:supportedOS Id=\"{e2011457-1546-43c5-a5fe-008deee3d3f0}\" />"
           "<ns1:supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\" />"
           "<ns1:supportedOS Id=\"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}\" />"
           "<ns1:supportedOS Id=\"{1f676c76-80e1-4239-95bb-83d0f6d0da78}\" />"
           "<ns1:supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\" />"
           "</ns1:application></ns1:compatibility>"
           "<ns2:application><ns2:windowsSettings><ns3:longPathAware>true</ns3:longPathAware></ns2:windowsSettings>"
           "</ns2:application>"
           "<ns0:dependency><ns0:dependentAssembly><ns0:assemblyIdentity language=\"*\" "
           "name=\"Microsoft.Windows.Common-Controls\" processorArchitecture=\"*\" publicKeyToken=\"6595b64144ccf1df\" "
           "type=\"win32\" version=\"6.0.0.0\" /></ns0:dependentAssembly></ns0:dependency>"
           "<ns2:trustInfo><ns2:security><ns2:requestedPrivileges><ns2:requestedExecutionLevel level=\"" +
           executionLevel +
           "\" uiAccess=\"false\" /></ns2:requestedPrivileges></ns2:security></ns2:trustInfo></ns0:assembly>";
}
