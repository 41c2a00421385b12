-- wrk request: one GetSealList call of a provider that is not loaded, which
-- the "Default" adapter answers. Sent unchanged on every request.
wrk.method = "POST"
wrk.headers["Content-Type"] = "text/xml"
wrk.body = [[<?xml version='1.0'?>
<methodCall>
<methodName>GetSealList</methodName>
<params>
<param>
<value><struct>
<member>
<name>OESName</name>
<value><string>Nobody</string></value>
</member>
<member>
<name>Session</name>
<value><string>7</string></value>
</member>
</struct></value>
</param>
</params>
</methodCall>
]]
