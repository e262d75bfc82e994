{ Data packets of the Oriel ward server in a Free Pascal TBufDataset.

  TBufDataset's own XML reader (XMLDatapacketReader) takes the packet's
  fields and rows but not all of its value forms: it cannot read the dates
  and times ("20240229T13:05:09123"), reads bin.hex fields without their
  SUBTYPE (memo and binary values are lost) and has no nested datasets.
  TOrielPacketReader reads them. The server reads what
  TBufDataset.SaveToStream(..., dfXML) writes, with the dates and times in
  the ISO form UseIsoFormats sets; SavePacket also puts back each field's
  provider flags (PROVFLAGS), which TBufDataset drops: without them a field
  the server marked as not saved (a looked-up name) would be written and
  used to find the row.

    UseIsoFormats;
    LoadPacket(Staff, XmlFromServer);
    Staff.Edit; ...; Staff.Post;
    Delta := SavePacket(Staff);   // the whole dataset with its change log }
unit orielpacket;

{$mode objfpc}{$H+}

interface

uses
  Classes, SysUtils, DB, BufDataset, XMLDatapacketReader, DOM;

type
  TOrielPacketReader = class(TXMLDatapacketReader)
  public
    procedure LoadFieldDefs(var AnAutoIncValue: integer); override;
    procedure RestoreRecord; override;
  end;

{ Dates as yyyy-mm-dd, times as hh:nn:ss.zzz, '.' before decimals: the forms
  TBufDataset then writes and the server reads back unchanged. }
procedure UseIsoFormats;
{ Loads a packet (its XML text) into the dataset, replacing what it held. }
procedure LoadPacket(ADataSet: TBufDataset; const AXml: string);
{ The dataset with its pending changes, as TBufDataset writes it, with the
  provider flags of the packet it was loaded from. }
function SavePacket(ADataSet: TBufDataset): string;
{ The rows of a nested dataset field of every top-level row, as a flat
  packet with one more field first, MASTER_ROW, the 1-based position of the
  row they belong to. }
function NestedRowsPacket(const AXml, AFieldName: string): string;

implementation

uses
  XMLRead, XMLWrite, base64;

var
  { "<dataset>.<field>=<flags>" for every dataset LoadPacket filled. }
  ProviderFlags: TStringList;

function FlagsKey(ADataSet: TDataSet; const AField: string): string;
begin
  Result := IntToHex(PtrUInt(ADataSet), 16) + '.' + AField;
end;

function Attr(ANode: TDOMNode; const AName: string): string;
var
  A: TDOMNode;
begin
  Result := '';
  if ANode.Attributes = nil then
    exit;
  A := ANode.Attributes.GetNamedItem(UTF8Decode(AName));
  if A <> nil then
    Result := UTF8Encode(A.NodeValue);
end;

procedure UseIsoFormats;
begin
  DefaultFormatSettings.DateSeparator := '-';
  DefaultFormatSettings.ShortDateFormat := 'yyyy-mm-dd';
  DefaultFormatSettings.TimeSeparator := ':';
  DefaultFormatSettings.LongTimeFormat := 'hh:nn:ss.zzz';
  DefaultFormatSettings.DecimalSeparator := '.';
end;

{ The packet's forms: date yyyymmdd, time hh:nn:ssmmm, dateTime
  yyyymmddThh:nn:ssmmm. }
function PacketDateTime(const S: string; AType: TFieldType): TDateTime;
var
  D, T: string;
begin
  Result := 0;
  D := '';
  T := '';
  case AType of
    ftDate: D := S;
    ftTime: T := S;
  else
    begin
      D := Copy(S, 1, 8);
      T := Copy(S, 10, 11);
    end;
  end;
  if D <> '' then
    Result := EncodeDate(StrToInt(Copy(D, 1, 4)), StrToInt(Copy(D, 5, 2)), StrToInt(Copy(D, 7, 2)));
  if T <> '' then
    if Result < 0 then
      Result := Result - EncodeTime(StrToInt(Copy(T, 1, 2)), StrToInt(Copy(T, 4, 2)), StrToInt(Copy(T, 7, 2)),
        StrToInt(Copy(T, 9, 3)))
    else
      Result := Result + EncodeTime(StrToInt(Copy(T, 1, 2)), StrToInt(Copy(T, 4, 2)), StrToInt(Copy(T, 7, 2)),
        StrToInt(Copy(T, 9, 3)));
end;

procedure TOrielPacketReader.LoadFieldDefs(var AnAutoIncValue: integer);
var
  i, k: integer;
  N: TDOMNode;
  FT, ST: string;
  Def: TFieldDef;
begin
  inherited LoadFieldDefs(AnAutoIncValue);
  k := 0;
  for i := 0 to FieldsNode.ChildNodes.Count - 1 do
  begin
    N := FieldsNode.ChildNodes[i];
    if N.NodeName <> 'FIELD' then
      continue;
    Def := DataSet.FieldDefs[k];
    Inc(k);
    if Attr(N, 'PROVFLAGS') <> '' then
      ProviderFlags.Values[FlagsKey(DataSet, Def.Name)] := Attr(N, 'PROVFLAGS');
    FT := Attr(N, 'fieldtype');
    ST := Attr(N, 'SUBTYPE');
    if ST = '' then
      ST := Attr(N, 'subtype');
    if FT = 'bin.hex' then
    begin
      { Base64 both ways: TBufDataset writes only ftBlob values so. }
      if SameText(ST, 'Text') then
        Def.DataType := ftMemo
      else
        Def.DataType := ftBlob;
      Def.Size := 0;
    end
    else if (FT = 'r8') and SameText(ST, 'Money') then
      Def.DataType := ftCurrency
    else if FT = 'fixed' then
    begin
      { Exact decimals: WIDTH is the digits, DECIMALS the scale. }
      Def.DataType := ftFMTBcd;
      Def.Precision := StrToIntDef(Attr(N, 'WIDTH'), 18);
      Def.Size := StrToIntDef(Attr(N, 'DECIMALS'), 0);
    end;
  end;
end;

procedure TOrielPacketReader.RestoreRecord;
var
  i: integer;
  Def: TFieldDef;
  F: TField;
  A: TDOMNode;
  S: string;
begin
  for i := 0 to DataSet.FieldDefs.Count - 1 do
  begin
    Def := DataSet.FieldDefs[i];
    F := DataSet.Fields.FieldByNumber(Def.FieldNo);
    if F = nil then
      continue; { a nested dataset: NestedRowsPacket }
    A := FRecordNode.Attributes.GetNamedItem(UTF8Decode(Def.Name));
    if A = nil then
    begin
      F.SetData(nil);
      continue;
    end;
    S := UTF8Encode(A.NodeValue);
    case Def.DataType of
      ftDate, ftTime, ftDateTime:
        F.AsDateTime := PacketDateTime(S, Def.DataType);
      ftMemo, ftBlob:
        begin
          S := DecodeStringBase64(S);
          if S = '' then
            RestoreBlobField(F, nil, 0)
          else
            RestoreBlobField(F, @S[1], Length(S));
        end;
    else
      F.AsString := S;
    end;
  end;
end;

procedure LoadPacket(ADataSet: TBufDataset; const AXml: string);
var
  Stream: TStringStream;
  Reader: TOrielPacketReader;
begin
  Stream := TStringStream.Create(AXml);
  Reader := TOrielPacketReader.Create(ADataSet, Stream);
  try
    ADataSet.Close;
    ADataSet.FieldDefs.Clear;
    ADataSet.SetDatasetPacket(Reader);
  finally
    Reader.Free;
    Stream.Free;
  end;
end;

function SavePacket(ADataSet: TBufDataset): string;
var
  Stream: TStringStream;
  Doc: TXMLDocument;
  Field: TDOMNode;
  Flags: string;
begin
  Stream := TStringStream.Create('');
  try
    ADataSet.SaveToStream(Stream, dfXML);
    Stream.Position := 0;
    ReadXMLFile(Doc, Stream);
  finally
    Stream.Free;
  end;
  try
    Field := Doc.DocumentElement.FindNode('METADATA').FindNode('FIELDS').FirstChild;
    while Field <> nil do
    begin
      if Field.NodeName = 'FIELD' then
      begin
        Flags := ProviderFlags.Values[FlagsKey(ADataSet, Attr(Field, 'attrname'))];
        if Flags <> '' then
          TDOMElement(Field).SetAttribute('PROVFLAGS', UTF8Decode(Flags));
      end;
      Field := Field.NextSibling;
    end;
    Stream := TStringStream.Create('');
    try
      WriteXMLFile(Doc, Stream);
      Result := Stream.DataString;
    finally
      Stream.Free;
    end;
  finally
    Doc.Free;
  end;
end;

function NestedRowsPacket(const AXml, AFieldName: string): string;
var
  Source, Target: TXMLDocument;
  Stream: TStringStream;
  Fields, Field, Rows, Row, Nested, Copy, Meta, Root, RowData, MasterField, Params: TDOMNode;
  Master: integer;
  i, a: integer;
  Src: TDOMNode;
begin
  Stream := TStringStream.Create(AXml);
  try
    ReadXMLFile(Source, Stream);
  finally
    Stream.Free;
  end;
  Target := TXMLDocument.Create;
  try
    Root := Target.CreateElement('DATAPACKET');
    TDOMElement(Root).SetAttribute('Version', '2.0');
    Target.AppendChild(Root);
    Meta := Target.CreateElement('METADATA');
    Root.AppendChild(Meta);
    Fields := Target.CreateElement('FIELDS');
    Meta.AppendChild(Fields);
    MasterField := Target.CreateElement('FIELD');
    TDOMElement(MasterField).SetAttribute('attrname', 'MASTER_ROW');
    TDOMElement(MasterField).SetAttribute('fieldtype', 'i4');
    Fields.AppendChild(MasterField);
    Field := Source.DocumentElement.FindNode('METADATA').FindNode('FIELDS').FirstChild;
    while Field <> nil do
    begin
      if (Field.NodeName = 'FIELD') and (Attr(Field, 'attrname') = AFieldName) then
        break;
      Field := Field.NextSibling;
    end;
    if Field = nil then
      raise EDatabaseError.CreateFmt('the packet has no nested field %s', [AFieldName]);
    Field := Field.FindNode('FIELDS').FirstChild;
    while Field <> nil do
    begin
      Fields.AppendChild(Target.ImportNode(Field, True));
      Field := Field.NextSibling;
    end;
    Params := Target.CreateElement('PARAMS');
    Meta.AppendChild(Params);
    RowData := Target.CreateElement('ROWDATA');
    Root.AppendChild(RowData);
    Rows := Source.DocumentElement.FindNode('ROWDATA');
    Master := 0;
    Row := Rows.FirstChild;
    while Row <> nil do
    begin
      if Row.NodeName = 'ROW' then
      begin
        Inc(Master);
        Nested := Row.FindNode(UTF8Decode(AFieldName));
        if Nested <> nil then
          for i := 0 to Nested.ChildNodes.Count - 1 do
          begin
            Src := Nested.ChildNodes[i];
            if Src.NodeType <> ELEMENT_NODE then
              continue;
            Copy := Target.CreateElement('ROW');
            TDOMElement(Copy).SetAttribute('MASTER_ROW', UTF8Decode(IntToStr(Master)));
            for a := 0 to Src.Attributes.Length - 1 do
              TDOMElement(Copy).SetAttribute(Src.Attributes[a].NodeName, Src.Attributes[a].NodeValue);
            RowData.AppendChild(Copy);
          end;
      end;
      Row := Row.NextSibling;
    end;
    Stream := TStringStream.Create('');
    try
      WriteXMLFile(Target, Stream);
      Result := Stream.DataString;
    finally
      Stream.Free;
    end;
  finally
    Target.Free;
    Source.Free;
  end;
end;

initialization
  ProviderFlags := TStringList.Create;

finalization
  ProviderFlags.Free;

end.
