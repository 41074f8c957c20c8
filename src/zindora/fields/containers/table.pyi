# Typed stub of a C++ module, written by scripts/make_stubs.py: do not edit.
from dataclasses import dataclass
from typing import Any
from typing import Dict
from typing import List
from typing import Literal
from typing import Optional
from zindora.fields.card import Card
from zindora.sigrune import SocketIOEvent

_DataFrame = Any  # pandas.DataFrame

def process_cell(value: Any) -> Any:
    """A data frame's cell value as a table stores it."""

@dataclass
class TableCard(Card):
    """Data class for a structured table widget rendered by the front end.

    Overview
    --------
    A table with one or more header rows (a multi-level header when there are
    several), body rows whose cells are text or whole cards, an optional link
    per body row, styling for the whole table and for its parts, and real-time
    support through Socket.IO, Centrifugo or the Mitt event bus. A table can be
    filled from a pandas DataFrame with `set_df`, and can tell the browser to
    add, insert or delete a row, or to clear the table, through row events.

    Dependencies
    ------------
    dataclasses and typing. numpy and pandas are optional; they are needed
    only for DataFrame support (`set_df`, `process_cell`).

    Fields
    ------
    name : str
        Identifier of the table: key in the card lookups, last part of its
        event channel names and the element's id in the front end.
    headers : List[List[str | Card]]
        Header rows, top to bottom; each row is a list of cells. Several rows
        make a multi-level header. Default: empty list.
    rows : List[List[str | Card]]
        Body rows, top to bottom; each row is a list of cells, each cell a
        text or a card. Default: empty list.
    row_urls : List[Optional[str]]
        One entry per body row: where the browser goes when that row is
        clicked (relative or absolute), or None for a row without a link.
        Default: empty list.
    sx : Dict
        Style of the whole table, passed to the front end unchanged.
        Default: empty dict.
    sxMap : Dict[Literal['row', 'cell', 'table'], Any]
        Style per table part, under the keys 'row', 'cell' and 'table'.
        Default: empty dict.
    use_socketio_support : bool
        Events of this table travel over Socket.IO. Default: False.
    use_centrifuge_support : bool
        Events of this table travel over Centrifugo. Default: False.
    use_mitt_support : bool
        Events of this table travel over the Mitt event bus. Default: False.
    centrifuge_channel : Optional[str]
        Centrifugo channel of the table, if any. Default: None.

    Methods
    -------
    set_df(df, column_with_urls=None)
        Fills headers, rows and row_urls from a pandas DataFrame.
    get_supported_events()
        Names of the row events the table announces.
    create_add_row_event(row, url=None)
        Event "addrow": the browser appends a row.
    create_del_row_event(idx)
        Event "delrow": the browser removes the row at idx.
    create_clear_event()
        Event "clear": the browser empties the table.
    create_insert_row_event(idx, row, url=None)
        Event "insertrow": the browser inserts a row at idx.
    generate()
        The content document the front end renders.

    Example Usage
    -------------
    >>> table = TableCard(
    ...     name="people",
    ...     headers=[["Name", "Age"]],
    ...     rows=[["Ada", "36"], ["Alan", "41"]],
    ...     row_urls=["/people/ada", "/people/alan"],
    ...     sx={"maxHeight": "400px"},
    ...     sxMap={"row": {"cursor": "pointer"}, "cell": {"padding": "4px"},
    ...            "table": {"minWidth": 300}},
    ... )
    >>> table.generate()
    {'card': 'TableCard', 'data': {'name': 'people',
     'headers': [['Name', 'Age']], 'rows': [['Ada', '36'], ['Alan', '41']],
     'rowUrls': ['/people/ada', '/people/alan'], 'sx': {'maxHeight': '400px'},
     'sxMap': {'row': {'cursor': 'pointer'}, 'cell': {'padding': '4px'},
               'table': {'minWidth': 300}},
     'useSocketioSupport': False, 'useCentrifugeSupport': False,
     'useMittSupport': False, 'centrifugeChannel': None}}

    The same table from a DataFrame, whose link column gives the row links
    and whose integer ages become texts:

    >>> df = pd.DataFrame({"Name": ["Ada", "Alan"], "Age": [36, 41],
    ...                    "link": ["/people/ada", "/people/alan"]})
    >>> table = TableCard(name="people")
    >>> table.set_df(df, column_with_urls="link")
    >>> table.headers, table.rows, table.row_urls
    ([['Name', 'Age']], [['Ada', '36'], ['Alan', '41']], ['/people/ada', '/people/alan'])

    Notes
    -----
    The front end renders the output of `generate`. Cells may be cards: they
    appear in the document as their own content documents.
    """
    name: str
    headers: List[List[Any]] = ...
    rows: List[List[Any]] = ...
    row_urls: List[Optional[str]] = ...
    sx: Dict[str, Any] = ...
    sxMap: Dict[Literal['row', 'cell', 'table'], Any] = ...
    use_socketio_support: bool = ...
    use_centrifuge_support: bool = ...
    use_mitt_support: bool = ...
    centrifuge_channel: Optional[str] = ...
    def set_df(self, df: _DataFrame, column_with_urls: Optional[str] = ...) -> None:
        """Fill headers, rows and row links from a pandas data frame."""
    def get_supported_events(self) -> List[str]:
        """The names of the events this card can send, for the start-up report."""
    def create_add_row_event(self, row: List[str | Card], url: Optional[str] = ...) -> SocketIOEvent:
        """The "addrow" event: add a row at the end."""
    def create_del_row_event(self, idx: int) -> SocketIOEvent:
        """The "delrow" event: delete the row idx."""
    def create_clear_event(self) -> SocketIOEvent:
        """The "clear" event: empty the table."""
    def create_insert_row_event(self, idx: int, row: List[str | Card], url: Optional[str] = ...) -> SocketIOEvent:
        """The "insertrow" event: insert a row at idx."""
    def generate(self) -> Dict[str, Any]:
        """The card's content document: its type tag under "card", its camelCase fields under "data"."""
