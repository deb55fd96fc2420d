#pragma once
// The transport's socket calls, named after the Windows socket calls they stand in for. Every socket made here is
// registered in the completion ports' context map at birth and unregistered by SocketClose; the overlapped calls
// queue operations on the port the socket is bound to (IOCPBind) and finish there.
//
// Errors: every error out-argument is set to 0 first; a failed system call gives 17004 for EAGAIN, EINPROGRESS
// and EINTR, otherwise the system error number. Sends never raise SIGPIPE. Address outputs are buffers of
// sockaddr_in6 size.

#include "clibmiscadv/epolliocp.h"

#include <netinet/in.h>
#include <sys/socket.h>

int SocketStartup();
int SocketCleanup();
bool IsConnectExSupported();
bool IsDisconnectExSupported();
DWORD GetTcpHalfOpenLimits();
DWORD GetSocketError(); // errno, translated as above

int SocketOpenEx(int nFamily, bool bStream, bool bFlag, DWORD* pError); // family 0 is AF_INET
int SocketOpen(bool bStream, bool bFlag, DWORD* pError);
// TCP no-delay, option -1 and the buffer sizes are accepted without being applied (the transport's own sizes
// would shrink what the kernel tunes by itself); every other option goes to setsockopt.
BOOL SocketSetOpt(int hSocket, int nLevel, int nOption, const void* lpValue, socklen_t nLength, DWORD* pError);
BOOL SocketBind(int hSocket, const sockaddr* lpAddr, socklen_t nLength, DWORD* pError);
BOOL SocketListen(int hSocket, DWORD* pError); // backlog 128, then the accept thread
BOOL SocketSetNonblock(int hSocket, bool bNonblock, DWORD* pError);
BOOL SocketConnect(int hSocket, const sockaddr* lpAddr, socklen_t nLength, DWORD* pError);
int SocketAccept(int hSocket, sockaddr* lpAddr, socklen_t* pLength, DWORD* pError); // not registered
int SocketSend(int hSocket, const void* lpData, int nLength, DWORD* pError);
int SocketRecv(int hSocket, void* lpBuffer, int nSize, DWORD* pError); // 0 (closed) sets 17005
int SocketSendTo(int hSocket, const void* lpData, int nLength, const sockaddr* lpAddr, socklen_t nAddrLength,
                 DWORD* pError);
int SocketRecvFrom(int hSocket, void* lpBuffer, int nSize, sockaddr* lpAddr, socklen_t* pAddrLength, DWORD* pError);
int SocketShut(int hSocket, int nHow);
void SocketClose(int hSocket); // a handle that is not registered is not closed
void SocketGetAddress(int hSocket, sockaddr_in6* lpLocal, sockaddr_in6* lpPeer);

// Overlapped calls: the socket must be registered and bound (17002 otherwise); record and buffer stay valid until
// the completion has been taken.
BOOL SocketConnectEx(int hSocket, const sockaddr* lpAddr, socklen_t nLength, tagOVERLAPPED* pOverlapped,
                     DWORD* pError);
void SocketUpdateConnectExContext(int hSocket);
BOOL SocketDisconnectEx(int hSocket, tagOVERLAPPED* pOverlapped, DWORD* pError); // 17015
tagSOCKACCEPTER* SocketAccepterOpen(CIocpInst* pIocp, uint64_t nKey, DWORD dwValue, int nUnused, DWORD* pError);
BOOL SocketAcceptEx(int hListen, tagSOCKACCEPTER* pAccepter, void* lpBuffer, DWORD nLength,
                    tagOVERLAPPED* pOverlapped, DWORD* pError);
void SocketGetAcceptExSockaddrs(tagSOCKACCEPTER* pAccepter, void* lpBuffer, DWORD nLength, sockaddr_in6* lpLocal,
                                sockaddr_in6* lpPeer);
// Binds the accepted socket to the accepter's port and key; its handle, or -1 (the socket is then closed).
int SocketUpdateAcceptExContext(tagSOCKACCEPTER* pAccepter, int hListen, DWORD* pError);
void SocketAccepterClose(tagSOCKACCEPTER* pAccepter, bool bKeepSocket);
BOOL SocketSendEx(int hSocket, const tagWSABUF* pBuffer, tagOVERLAPPED* pOverlapped, DWORD* pError);
BOOL SocketRecvEx(int hSocket, const tagWSABUF* pBuffer, tagOVERLAPPED* pOverlapped, DWORD* pError);
BOOL SocketSendToEx(int hSocket, const tagWSABUF* pBuffers, DWORD nCount, const sockaddr* lpAddr, socklen_t nLength,
                    tagOVERLAPPED* pOverlapped, DWORD* pError); // 17015
BOOL SocketRecvFromEx(int hSocket, const tagWSABUF* pBuffers, DWORD nCount, sockaddr* lpAddr, socklen_t* pLength,
                      tagOVERLAPPED* pOverlapped, DWORD* pError); // 17015
